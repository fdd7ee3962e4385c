// The codec registry: loads the codec plug-ins of the installation's codec
// directory, keeps their libraries loaded and files each plug-in's manager
// under its codec identifier. Filled once, before any receiver thread runs;
// afterwards only read, without a lock.
//
// A ".so" file in the codec directory that is no usable codec plug-in ends the
// process with status 20: a receiver must not run with a codec set other than
// the installation's. A second plug-in with an identifier already registered
// is released and unloaded; the first one loaded wins.
#pragma once

#include "kelCodec.h"
#include "kelLibLoader.h"
#include "kelList.h"
#include "kelMap.h"

class kelCodecAdmin {
public:
    // `subdir` is the word-size folder under "<root>/codecs/" ("lib64/" or "lib/").
    explicit kelCodecAdmin(const char* subdir = defaultSubdir());
    ~kelCodecAdmin();
    kelCodecAdmin(const kelCodecAdmin&) = delete;
    kelCodecAdmin& operator=(const kelCodecAdmin&) = delete;

    static const char* defaultSubdir();

    // KEL_ROOT (or the installation default) + "/codecs/" + subdir.
    void getCodecDir(char* buffer, unsigned size) const;
    unsigned loadCodecs();
    kelCodecMgr* loadCodec(const char* fileName);
    kelCodecMgr* load(const char* name, const char* path);
    kelCodecMgr* getCodec(unsigned id);
    kelCodecMgr* setCodecTCP(kelCodecMgr* mgr);
    kelCodecMgr* setCodecUDP(kelCodecMgr* mgr);
    kelCodecMgr* setCodecTCP(unsigned id) { return setCodecTCP(getCodec(id)); }
    kelCodecMgr* setCodecUDP(unsigned id) { return setCodecUDP(getCodec(id)); }
    kelCodecMgr* getCodecTCP() const { return codecTCP; }
    kelCodecMgr* getCodecUDP() const { return codecUDP; }
    unsigned count() const { return codecs.size(); }

    kelList<kelLibLoader*> libraries;
    kelMapBase<unsigned, kelCodecMgr*> codecs{32};
    kelCodecMgr* codecTCP = nullptr;
    kelCodecMgr* codecUDP = nullptr;

private:
    [[noreturn]] void fail(const char* message, const char* name, int got = 0);
    char _subdir[16];
};

kelCodecAdmin* getCodecAdmin();
void killCodecAdmin();
