// The host GL model's lists: names by range in each share group, and the
// commands GL compiles, which run at the stream's top level and again each
// time a list is called: capabilities (the array ones too), glBegin and glEnd
// (a list may leave a glBegin open or end one opened before it), nested list
// calls to GL's nesting limit, and draws for the render modes. Nothing of the
// drawing itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnHostGLModelState.h"

namespace wlntest::glmodel {

// Records display lists as vectors of commands and replays them against the same context state
// that direct commands change. A command either is appended to the list being compiled, runs at
// once, or both; running a call looks up the named list and sends its entries through the same
// switch, recursively. Reserved names are kept as merged ranges apart from the recorded contents,
// so a name can exist with nothing recorded for it. Making and deleting names and opening and
// closing a list act at once, and the recorded entries reach the share group only at glEndList.
void reserveListNames(Context* c, GLuint first, GLuint last) {
    ShareGroup& g = *c->shared;
    auto& names = g.listNames;
    // Merged with what overlaps or touches it.
    auto it = names.upper_bound(first);
    // Only the range before the one found can reach down to first, and one that ends at first - 1
    // counts as touching. With 1..4 held and 5..6 added, 4 >= 4 steps back and the result is 1..6.
    // The test for 0 keeps first - 1 from wrapping.
    if (it != names.begin() && std::prev(it)->second >= (first > 0 ? first - 1 : 0)) --it;
    // last grows as ranges are absorbed, so the condition is tested against the merged end. At
    // 0xffffffff, last + 1 would wrap to 0 and end the loop too early.
    while (it != names.end() && it->first <= (last < 0xffffffffu ? last + 1 : last)) {
        first = std::min(first, it->first);
        last = std::max(last, it->second);
        it = names.erase(it);
    }
    names[first] = last;
    // Stays above the highest name reserved, so glGenLists needs no search for a gap. Deleting
    // names does not lower it.
    if (last >= g.nextListName) g.nextListName = last < 0xffffffffu ? last + 1 : last;
}

// Whether a command runs now, or is only compiled into a list (its arrays
// are read either way).
bool executes(Context* c) {
    return c->compiling == 0 || c->compileMode == GL_COMPILE_AND_EXECUTE;
}

namespace {

void runList(Context* c, GLuint list);

// A compiled command as it runs.
void run(Context* c, const ListEntry& e) {
    const GLuint v = e.value;
    switch (e.kind) {
    case ListEntry::Begin:
        if (c->insideBegin) return setError(c, GL_INVALID_OPERATION);
        // GL_PATCHES is the highest primitive mode and the modes run from 0 without gaps, so one
        // comparison is enough.
        if (v > GL_PATCHES) return setError(c, GL_INVALID_ENUM);
        c->insideBegin = true;
        // runningList is 0 at the top level, which tells a glBegin sent directly from one that a
        // list ran.
        c->beginList = c->runningList;
        return;
    case ListEntry::End:
        if (!c->insideBegin) return setError(c, GL_INVALID_OPERATION);
        c->insideBegin = false;
        drawn(c);
        return;
    case ListEntry::Call:
        return runList(c, v);
    case ListEntry::CallOffset:
        // The base is read when the entry runs, so a ListBase earlier in the same list already
        // counts. The sum wraps in 32 bits, which lets a negative name step below the base.
        return runList(c, c->listBase + v);
    default:
        break;
    }
    // The rest GL refuses inside glBegin/glEnd.
    if (c->insideBegin) return setError(c, GL_INVALID_OPERATION);
    switch (e.kind) {
    case ListEntry::Enable:
    case ListEntry::Disable:
        setCap(c, v, e.kind == ListEntry::Enable);
        break;
    case ListEntry::ListBase:
        c->listBase = v;
        break;
    case ListEntry::Draw:
        drawn(c);
        break;
    case ListEntry::MatrixMode:
        if (!anyOf(v, {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE, GL_COLOR})) return setError(c, GL_INVALID_ENUM);
        c->matrixMode = v;
        break;
    case ListEntry::ActiveTexture:
        // Checked before the subtraction, so activeUnit stays within 0 to 7: GL_TEXTURE0 + 7 is
        // taken and GL_TEXTURE0 + 8 refused.
        if (v < GL_TEXTURE0 || v >= GL_TEXTURE0 + kTextureUnits) return setError(c, GL_INVALID_ENUM);
        c->activeUnit = static_cast<int>(v - GL_TEXTURE0);
        break;
    default:
        runNameCommand(c, e.kind, v);
        break;
    }
}

}  // namespace

void command(Context* c, ListEntry::Kind kind, GLuint value) {
    if (c == nullptr) return;
    // Recorded unchecked: a bad value raises its error when the entry runs, and again on each
    // later call of the list.
    if (c->compiling != 0) c->compiled.push_back({kind, value});
    if (executes(c)) run(c, {kind, value});
}

// ---------------------------------------------------------------- lists

namespace {

bool listNameReserved(const ShareGroup& g, GLuint name) {
    // Ranges do not overlap, so only the last one that starts at or below name can hold it.
    auto it = g.listNames.upper_bound(name);
    if (it == g.listNames.begin()) return false;
    --it;
    return name >= it->first && name <= it->second;
}

void releaseListNames(ShareGroup& g, GLuint first, GLuint last) {
    auto& names = g.listNames;
    auto it = names.upper_bound(first);
    // The range before may start below first and still reach into the released span; if it ends
    // short of it, the loop steps over it.
    if (it != names.begin()) --it;
    while (it != names.end() && it->first <= last) {
        const GLuint a = it->first, b = it->second;
        if (b < first) {
            ++it;
            continue;
        }
        // A range is cut, not dropped whole: releasing 4..6 from 1..10 leaves 1..3 and 7..10. The
        // part above goes in before the iterator's position, so the loop does not visit it again,
        // and b > last means last + 1 cannot wrap.
        it = names.erase(it);
        if (a < first) names[a] = first - 1;
        if (b > last) names[last + 1] = b;
    }
    auto& lists = g.lists;
    // Walks the lists that have contents, not each number in the span, so a wide range over few
    // lists stays cheap.
    lists.erase(lists.lower_bound(first), lists.upper_bound(last));
}

GLuint modelGenLists(GLsizei range) {
    Context* c = runsNow();
    if (c == nullptr) return 0;
    if (range < 0) {
        setError(c, GL_INVALID_VALUE);
        return 0;
    }
    if (range == 0) return 0;
    if (range > kMaxListNames) {
        fault("glGenLists makes %d list names at once", range);
        return 0;
    }
    const GLuint first = c->shared->nextListName;
    // Summed in 64 bits so that the end cannot wrap: from 0xfffffff0 a range of 16 ends at
    // 0xffffffff and fits, while 17 fails and reserves nothing.
    if (uint64_t{first} + static_cast<uint64_t>(range) - 1 > 0xffffffffu) {
        setError(c, GL_OUT_OF_MEMORY);
        return 0;
    }
    reserveListNames(c, first, first + static_cast<GLuint>(range) - 1);
    return first;
}

void modelDeleteLists(GLuint list, GLsizei range) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (range < 0) return setError(c, GL_INVALID_VALUE);
    if (range == 0) return;
    if (range > kMaxListNames) return fault("glDeleteLists walks %d list names from %u", range, list);
    // Cut at the largest name instead of wrapping: list 0xfffffffe with a range of 10 releases
    // just the last two names.
    const uint64_t last = std::min<uint64_t>(uint64_t{list} + static_cast<uint64_t>(range) - 1, 0xffffffffu);
    releaseListNames(*c->shared, list, static_cast<GLuint>(last));
}

GLboolean modelIsList(GLuint list) {
    Context* c = runsNow();
    if (c == nullptr) return GL_FALSE;
    const ShareGroup& g = *c->shared;
    return list != 0 && (listNameReserved(g, list) || g.lists.count(list) != 0) ? GL_TRUE : GL_FALSE;
}

void modelNewList(GLuint list, GLenum mode) {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (list == 0) return setError(c, GL_INVALID_VALUE);
    if (mode != GL_COMPILE && mode != GL_COMPILE_AND_EXECUTE) return setError(c, GL_INVALID_ENUM);
    if (c->compiling != 0) return setError(c, GL_INVALID_OPERATION);
    // Earlier contents of this name stay in the share group until glEndList, so a call to the same
    // name while compiling and executing runs the old list.
    c->compiling = list;
    c->compileMode = mode;
    c->compiled.clear();
}

void modelEndList() {
    Context* c = runsNow();
    if (c == nullptr) return;
    if (c->compiling == 0) return setError(c, GL_INVALID_OPERATION);
    // The name given to glNewList need not come from glGenLists, so it is reserved here; this also
    // moves nextListName past it.
    reserveListNames(c, c->compiling, c->compiling);
    c->shared->lists[c->compiling] = std::move(c->compiled);
    c->compiled.clear();
    c->compiling = 0;
    c->compileMode = 0;
}

// Lists nest to GL's limit; a call past it does nothing.
void runList(Context* c, GLuint list) {
    // callDepth counts the lists now running, so the 65th level returns at once. This is also what
    // stops the descent of a list that calls itself.
    if (c->callDepth >= kListNesting) return;
    auto it = c->shared->lists.find(list);
    // Calling a name with no contents, reserved or not, is no error.
    if (it == c->shared->lists.end()) return;
    const std::vector<ListEntry> entries = it->second;  // a nested list may redefine it
    const GLuint caller = c->runningList;
    ++c->callDepth;
    c->runningList = list;
    for (const ListEntry& e : entries)
        run(c, e);
    c->runningList = caller;
    --c->callDepth;
}

void modelCallList(GLuint list) {
    command(current(), ListEntry::Call, list);
}

// The name of list i of glCallLists' array, before the list base is added.
GLuint callListsName(const unsigned char* p, GLenum type, GLsizei i) {
    // A 64-bit index keeps 4 * at from overflowing int for large i.
    const int64_t at = i;
    switch (type) {
    case GL_BYTE:
        // Sign-extended: byte 0xff becomes 0xffffffff, so with a list base of 1000 it calls list
        // 999.
        return static_cast<GLuint>(static_cast<GLint>(static_cast<signed char>(p[at])));
    case GL_UNSIGNED_BYTE:
        return p[at];
    case GL_SHORT:
    case GL_UNSIGNED_SHORT: {
        uint16_t v;
        // Copied bytewise, since the client's array need not be aligned for its type.
        std::memcpy(&v, p + 2 * at, 2);
        return type == GL_SHORT ? static_cast<GLuint>(static_cast<GLint>(static_cast<int16_t>(v))) : v;
    }
    case GL_FLOAT: {
        float f;
        std::memcpy(&f, p + 4 * at, 4);
        // A value no integer holds converts as the processor converts it.
        return f >= -2147483648.0f && f < 2147483648.0f ? static_cast<GLuint>(static_cast<GLint>(f)) : 0x80000000u;
    }
    case GL_2_BYTES:
        // The first byte is the high one whatever the host's byte order: bytes 1 and 2 name list
        // 258.
        return GLuint{p[2 * at]} << 8 | p[2 * at + 1];
    case GL_3_BYTES:
        return GLuint{p[3 * at]} << 16 | GLuint{p[3 * at + 1]} << 8 | p[3 * at + 2];
    case GL_4_BYTES:
        return GLuint{p[4 * at]} << 24 | GLuint{p[4 * at + 1]} << 16 | GLuint{p[4 * at + 2]} << 8 | p[4 * at + 3];
    default: {
        GLuint v;
        std::memcpy(&v, p + 4 * at, 4);
        return v;
    }
    }
}

void modelCallLists(GLsizei n, GLenum type, const void* lists) {
    Context* c = current();
    if (c == nullptr) return;
    if (n < 0) return setError(c, GL_INVALID_VALUE);
    int size;
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        size = 1;
        break;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_2_BYTES:
        size = 2;
        break;
    case GL_3_BYTES:
        size = 3;
        break;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_4_BYTES:
        size = 4;
        break;
    default:
        // A bad count or type raises its error at once, even while a list is compiled, and nothing
        // is recorded.
        return setError(c, GL_INVALID_ENUM);
    }
    if (n == 0 || lists == nullptr) return;
    // The whole array is read before the first list runs, also when the call is only compiled: the
    // names go into the entries by value, so later calls of the list need no client memory.
    readClient(reinterpret_cast<uintptr_t>(lists), static_cast<uintptr_t>(n) * static_cast<uintptr_t>(size));
    const auto* p = static_cast<const unsigned char*>(lists);
    for (GLsizei i = 0; i < n; ++i)
        command(c, ListEntry::CallOffset, callListsName(p, type, i));
}

void modelListBase(GLuint base) {
    command(current(), ListEntry::ListBase, base);
}

}  // namespace

void installLists(wlnProc* t) {
    WLN_MODEL_ENTRY(t, glGenLists, modelGenLists);
    WLN_MODEL_ENTRY(t, glDeleteLists, modelDeleteLists);
    WLN_MODEL_ENTRY(t, glIsList, modelIsList);
    WLN_MODEL_ENTRY(t, glNewList, modelNewList);
    WLN_MODEL_ENTRY(t, glEndList, modelEndList);
    WLN_MODEL_ENTRY(t, glCallList, modelCallList);
    WLN_MODEL_ENTRY(t, glCallLists, modelCallLists);
    WLN_MODEL_ENTRY(t, glListBase, modelListBase);
}

}  // namespace wlntest::glmodel
