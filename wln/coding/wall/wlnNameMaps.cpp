/*
 * Expands two macros into the name tables and the add, server and remove calls for them, which all
 * go through three shared helpers. Each table is a function-local static, so it exists at its
 * first use whatever the order of static initialisation. The Shader and Program calls both reach
 * programTable, so removing a name through one family drops it for the other as well.
 */
#include "wlnNameMaps.h"

#include "wlnAllocation.h"

#define WLN_NAME_TABLE(name)      \
    NameMap& name() {             \
        static NameMap table(32); \
        return table;             \
    }

WLN_NAME_TABLE(frameBufferTable)
WLN_NAME_TABLE(renderBufferTable)
WLN_NAME_TABLE(queryTable)
WLN_NAME_TABLE(programTable)
WLN_NAME_TABLE(displayListTable)

#undef WLN_NAME_TABLE

namespace {

void setName(NameMap& table, kelUINT32 appName, kelUINT32 serverName) {
    // insert may hand back an entry that is already there, so the value is set again afterwards:
    // adding 5 as 9 and later 5 as 12 leaves 12.
    auto it = table.insert(appName, serverName);
    if (it == table.end()) allocFailure(__FILE__, __LINE__);
    it->value = serverName;
}

kelUINT32 lookupName(NameMap& table, kelUINT32 appName) {
    auto it = table.find(appName);
    return it == table.end() ? appName : it->value;
}

void removeName(NameMap& table, kelUINT32 appName) {
    auto it = table.find(appName);
    if (it != table.end()) table.erase(it);
}

}  // namespace

#define WLN_NAME_MAP_FAMILY(Kind, table)                                     \
    void add##Kind##Id(kelUINT32 appName, kelUINT32, kelUINT32 serverName) { \
        setName(table(), appName, serverName);                               \
    }                                                                        \
    kelUINT32 server##Kind##Id(kelUINT32 appName) {                          \
        return lookupName(table(), appName);                                 \
    }                                                                        \
    void remove##Kind##Id(kelUINT32 appName) {                               \
        removeName(table(), appName);                                        \
    }

WLN_NAME_MAP_FAMILY(FrameBuffer, frameBufferTable)
WLN_NAME_MAP_FAMILY(RenderBuffer, renderBufferTable)
WLN_NAME_MAP_FAMILY(Query, queryTable)
WLN_NAME_MAP_FAMILY(Shader, programTable)
WLN_NAME_MAP_FAMILY(Program, programTable)
WLN_NAME_MAP_FAMILY(DisplayList, displayListTable)

#undef WLN_NAME_MAP_FAMILY

kelUINT32 clientQueryId(kelUINT32 serverName) {
    NameMap& table = queryTable();
    // The table is keyed by application name, so the reverse lookup has to walk it; forward_i
    // returning anything but 1 ends the walk.
    for (auto it = table.begin(); it != table.end();) {
        if (it->value == serverName) return it->key;
        if (it.forward_i() != 1) break;
    }
    return 0;
}
