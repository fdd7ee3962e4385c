// The host GL model's lists: names by range, what a compiled list changes
// when it runs (capabilities, nested lists, draws for the render modes), and
// nothing of the drawing itself.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnHostGLModelState.h"

namespace wlntest::glmodel {

void reserveListNames(GLuint first, GLuint last) {
    auto& names = gModel->listNames;
    // Merged with what overlaps or touches it.
    auto it = names.upper_bound(first);
    if (it != names.begin() && std::prev(it)->second >= (first > 0 ? first - 1 : 0)) --it;
    while (it != names.end() && it->first <= (last < 0xffffffffu ? last + 1 : last)) {
        first = std::min(first, it->first);
        last = std::max(last, it->second);
        it = names.erase(it);
    }
    names[first] = last;
    if (last >= gModel->nextListName) gModel->nextListName = last < 0xffffffffu ? last + 1 : last;
}

// Whether a draw runs now, or is only compiled into a list (its arrays are
// read either way).
bool executes(Context* c) {
    return c->compiling == 0 || c->compileMode == GL_COMPILE_AND_EXECUTE;
}

void compileEntry(Context* c, ListEntry::Kind kind, GLuint value) {
    if (c->compiling != 0) c->compiled.push_back({kind, value});
}

namespace {

// ---------------------------------------------------------------- lists

bool listNameReserved(GLuint name) {
    auto it = gModel->listNames.upper_bound(name);
    if (it == gModel->listNames.begin()) return false;
    --it;
    return name >= it->first && name <= it->second;
}

void releaseListNames(GLuint first, GLuint last) {
    auto& names = gModel->listNames;
    auto it = names.upper_bound(first);
    if (it != names.begin()) --it;
    while (it != names.end() && it->first <= last) {
        const GLuint a = it->first, b = it->second;
        if (b < first) {
            ++it;
            continue;
        }
        it = names.erase(it);
        if (a < first) names[a] = first - 1;
        if (b > last) names[last + 1] = b;
    }
    auto& lists = gModel->lists;
    lists.erase(lists.lower_bound(first), lists.upper_bound(last));
}

GLuint modelGenLists(GLsizei range) {
    Context* c = outsideBegin();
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
    const GLuint first = gModel->nextListName;
    if (uint64_t{first} + static_cast<uint64_t>(range) - 1 > 0xffffffffu) {
        setError(c, GL_OUT_OF_MEMORY);
        return 0;
    }
    reserveListNames(first, first + static_cast<GLuint>(range) - 1);
    return first;
}

void modelDeleteLists(GLuint list, GLsizei range) {
    Context* c = outsideBegin();
    if (c == nullptr) return;
    if (range < 0) return setError(c, GL_INVALID_VALUE);
    if (range == 0) return;
    if (range > kMaxListNames) return fault("glDeleteLists walks %d list names from %u", range, list);
    const uint64_t last = std::min<uint64_t>(uint64_t{list} + static_cast<uint64_t>(range) - 1, 0xffffffffu);
    releaseListNames(list, static_cast<GLuint>(last));
}

GLboolean modelIsList(GLuint list) {
    Context* c = outsideBegin();
    if (c == nullptr) return GL_FALSE;
    return list != 0 && (listNameReserved(list) || gModel->lists.count(list) != 0) ? GL_TRUE : GL_FALSE;
}

void modelNewList(GLuint list, GLenum mode) {
    Context* c = outsideBegin();
    if (c == nullptr) return;
    if (list == 0) return setError(c, GL_INVALID_VALUE);
    if (mode != GL_COMPILE && mode != GL_COMPILE_AND_EXECUTE) return setError(c, GL_INVALID_ENUM);
    if (c->compiling != 0) return setError(c, GL_INVALID_OPERATION);
    c->compiling = list;
    c->compileMode = mode;
    c->compiled.clear();
}

void modelEndList() {
    Context* c = outsideBegin();
    if (c == nullptr) return;
    if (c->compiling == 0) return setError(c, GL_INVALID_OPERATION);
    reserveListNames(c->compiling, c->compiling);
    gModel->lists[c->compiling] = std::move(c->compiled);
    c->compiled.clear();
    c->compiling = 0;
    c->compileMode = 0;
}

void runList(Context* c, GLuint list) {
    if (c->callDepth >= kListNesting) return;
    auto it = gModel->lists.find(list);
    if (it == gModel->lists.end()) return;
    const std::vector<ListEntry> entries = it->second;  // a nested list may redefine it
    ++c->callDepth;
    for (const ListEntry& e : entries) {
        switch (e.kind) {
        case ListEntry::Enable:
            setCap(c, e.value, true);
            break;
        case ListEntry::Disable:
            setCap(c, e.value, false);
            break;
        case ListEntry::Call:
            runList(c, e.value);
            break;
        case ListEntry::Draw:
            drawn(c);
            break;
        }
    }
    --c->callDepth;
}

void callList(Context* c, GLuint list) {
    compileEntry(c, ListEntry::Call, list);
    if (executes(c)) runList(c, list);
}

void modelCallList(GLuint list) {
    if (Context* c = current()) callList(c, list);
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
        return setError(c, GL_INVALID_ENUM);
    }
    if (n == 0 || lists == nullptr) return;
    readClient(reinterpret_cast<uintptr_t>(lists), static_cast<uintptr_t>(n) * static_cast<uintptr_t>(size));
    const auto* p = static_cast<const unsigned char*>(lists);
    for (GLsizei i = 0; i < n; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, p + static_cast<int64_t>(i) * size, static_cast<size_t>(size < 4 ? size : 4));
        callList(c, c->listBase + v);
    }
}

void modelListBase(GLuint base) {
    if (Context* c = outsideBegin()) c->listBase = base;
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
