// Maps from the application's GL object names to the names this server's GL
// generated for them: framebuffers, renderbuffers, queries, shaders and
// programs (one table for both), display lists.
//
// The servers use the application's names directly, so the server-name
// lookups answer the name they are given; the tables serve the reverse lookup
// of query names and keep track of what exists. Main thread only.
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
// overwritten); count is not used. server*: the application name itself.
// remove*: drops the entry when there is one.
#define WLN_NAME_MAP_FAMILY(Kind)                                       \
  void add##Kind##Id(kelUINT32 appName, kelUINT32 count, kelUINT32 serverName); \
  kelUINT32 server##Kind##Id(kelUINT32 appName);                        \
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
