// Maps from the application's GL object names to the names this server's GL
// generated for them: framebuffers, renderbuffers, queries, shaders and
// programs (one table for both), display lists.
//
// Names the application made and this server's GL made for it may differ (a
// plug-in may have made objects of its own first), so every use of an
// application name goes through the server-name lookup; a name never recorded
// is passed on as it is. Main thread only.
#pragma once

#include "kelMap.h"
#include "kelTypes.h"

using NameMap = kelMapBase<kelUINT32, kelUINT32>;

// Created at first use, 32 buckets, kept for the run.
NameMap& frameBufferTable();
NameMap& renderBufferTable();
NameMap& queryTable();
NameMap& programTable();
NameMap& displayListTable();

// add*: the application name's entry takes the server name (created or
// overwritten); count is not used. server*: the recorded server name, or the
// application name when none is recorded.
// remove*: drops the entry when there is one.
#define WLN_NAME_MAP_FAMILY(Kind)                                                 \
    void add##Kind##Id(kelUINT32 appName, kelUINT32 count, kelUINT32 serverName); \
    kelUINT32 server##Kind##Id(kelUINT32 appName);                                \
    void remove##Kind##Id(kelUINT32 appName);

WLN_NAME_MAP_FAMILY(FrameBuffer)
WLN_NAME_MAP_FAMILY(RenderBuffer)
WLN_NAME_MAP_FAMILY(Query)
WLN_NAME_MAP_FAMILY(Shader)
WLN_NAME_MAP_FAMILY(Program)
WLN_NAME_MAP_FAMILY(DisplayList)

#undef WLN_NAME_MAP_FAMILY

// The application name of the first entry of queryTable, in its iteration
// order, that holds the server name; 0 when none does.
kelUINT32 clientQueryId(kelUINT32 serverName);
