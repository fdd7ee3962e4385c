// Chained hash map with a fixed number of buckets (never rehashed). Each bucket is
// the sentinel of a circular chain; new keys go to the head of their chain. Keys
// and values are held by value: a char* key is the caller's text, not a copy.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kelTypes.h"

template <class K>
struct kelHash;

template <>
struct kelHash<unsigned int> {
    kelUINT32 operator()(unsigned int key) const { return key; }
};

// Hash of an unsigned long for either word size, so that both results can be
// checked in one build: the key itself with 32 bits, the key shifted right by one
// bit and cut to 32 bits with 64.
template <int Bits>
struct kelHashULong;

template <>
struct kelHashULong<32> {
    kelUINT32 operator()(kelUINT64 key) const { return static_cast<kelUINT32>(key); }
};

template <>
struct kelHashULong<64> {
    kelUINT32 operator()(kelUINT64 key) const { return static_cast<kelUINT32>(key >> 1); }
};

template <>
struct kelHash<unsigned long> : kelHashULong<static_cast<int>(sizeof(unsigned long) * 8)> {};

// Text hash over the characters taken as signed chars.
inline kelUINT32 kelHashString(const char* text) {
    kelUINT32 h = 0;
    for (const char* p = text; *p; ++p) {
        const int c = static_cast<signed char>(*p);
        h = (h << 4) + static_cast<kelUINT32>(c) * 13u;
        const kelUINT32 g = h & 0xF0000000u;
        if (g != 0) h = h ^ (g >> 24) ^ g;
    }
    return h;
}

template <>
struct kelHash<char*> {
    kelUINT32 operator()(const char* key) const { return kelHashString(key); }
};

template <>
struct kelHash<const char*> {
    kelUINT32 operator()(const char* key) const { return kelHashString(key); }
};

template <class K>
struct kelEqualTo {
    bool operator()(const K& a, const K& b) const { return a == b; }
};

template <>
struct kelEqualTo<char*> {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

template <>
struct kelEqualTo<const char*> {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

template <class K, class V, class H = kelHash<K>, class E = kelEqualTo<K>>
class kelMapBase {
public:
    struct Entry {
        K key;
        V value;
        Entry* next;
        Entry* prev;
    };

    // Walks the map bucket by bucket, newest entry first within a bucket. A bucket
    // index of all ones is the rewound state left by erase(): the next step starts
    // over at the first bucket.
    class iterator {
    public:
        iterator() = default;
        iterator(kelMapBase* m, kelUINT32 b, Entry* e) : map(m), bucket(b), entry(e) {}

        // Steps to the next entry: 1 while the iterator stands on an entry, 0 at the
        // end, -1 when the map has no bucket array.
        int forward_i();

        Entry* operator->() const { return entry; }
        Entry& operator*() const { return *entry; }
        bool operator==(const iterator& o) const { return map == o.map && bucket == o.bucket && entry == o.entry; }
        bool operator!=(const iterator& o) const { return !(*this == o); }

        kelMapBase* map = nullptr;
        kelUINT32 bucket = 0;
        Entry* entry = nullptr;
    };

    static constexpr kelUINT32 rewound = 0xFFFFFFFFu;

    // A bucket count of 0, or one whose array cannot be had, leaves the map without
    // buckets: it then holds nothing and every insert fails.
    explicit kelMapBase(kelUINT32 buckets = 32) : _buckets(nullptr), _bucketCount(0), _count(0) {
        if (buckets == 0) return;
        // 64-bit product: the array size must not wrap in a 32-bit build.
        const kelUINT64 bytes = static_cast<kelUINT64>(buckets) * sizeof(Entry);
        if (bytes > SIZE_MAX) return;
        void* mem = std::malloc(static_cast<size_t>(bytes));
        if (mem == nullptr) return;
        _buckets = static_cast<Entry*>(mem);
        _bucketCount = buckets;
        for (kelUINT32 i = 0; i < buckets; ++i) {
            Entry* s = &_buckets[i];
            new (s) Entry{K(), V(), s, s};
        }
    }

    ~kelMapBase() {
        if (_buckets == nullptr) return;
        for (kelUINT32 i = 0; i < _bucketCount; ++i) {
            Entry* s = &_buckets[i];
            Entry* e = s->next;
            while (e != s) {
                Entry* next = e->next;
                destroy(e);
                e = next;
            }
            s->~Entry();
        }
        std::free(_buckets);
    }

    // Entries are owned by the map: a copy would free them twice.
    kelMapBase(const kelMapBase&) = delete;
    kelMapBase& operator=(const kelMapBase&) = delete;

    iterator find(const K& key) {
        if (_buckets == nullptr) return end();
        const kelUINT32 b = _hash(key) % _bucketCount;
        Entry* s = &_buckets[b];
        for (Entry* e = s->next; e != s; e = e->next) {
            if (_equal(e->key, key)) return iterator(this, b, e);
        }
        return end();
    }

    // A key already present keeps its value and its entry is returned. end() when
    // the entry cannot be allocated.
    iterator insert(const K& key, const V& value) {
        iterator found = find(key);
        if (found != end() || _buckets == nullptr) return found;
        void* mem = std::malloc(sizeof(Entry));
        if (mem == nullptr) return end();
        const kelUINT32 b = _hash(key) % _bucketCount;
        Entry* s = &_buckets[b];
        Entry* e = new (mem) Entry{key, value, s->next, s};
        s->next->prev = e;
        s->next = e;
        ++_count;
        return iterator(this, b, e);
    }

    // Removes the entry the iterator stands on and rewinds the iterator, so that the
    // next forward_i() lands on the map's first entry. An iterator at the end, rewound
    // or of another map is left alone.
    void erase(iterator& it) {
        if (it.map != this || _buckets == nullptr || it.bucket >= _bucketCount) return;
        Entry* e = it.entry;
        if (e == nullptr || e == &_buckets[it.bucket]) return;
        e->prev->next = e->next;
        e->next->prev = e->prev;
        destroy(e);
        --_count;
        it.bucket = rewound;
        it.entry = &_buckets[0];
    }

    iterator begin() {
        for (kelUINT32 b = 0; b < _bucketCount; ++b) {
            Entry* s = &_buckets[b];
            if (s->next != s) return iterator(this, b, s->next);
        }
        return end();
    }

    iterator end() { return iterator(this, _bucketCount, _buckets ? &_buckets[_bucketCount - 1] : nullptr); }

    kelUINT32 size() const { return _count; }
    kelUINT32 bucketCount() const { return _bucketCount; }
    bool hasBuckets() const { return _buckets != nullptr; }

private:
    static void destroy(Entry* e) {
        e->~Entry();
        std::free(e);
    }

    H _hash;
    E _equal;
    Entry* _buckets;
    kelUINT32 _bucketCount;
    kelUINT32 _count;
};

template <class K, class V, class H, class E>
int kelMapBase<K, V, H, E>::iterator::forward_i() {
    if (map == nullptr || map->_buckets == nullptr) return -1;
    if (bucket == rewound) bucket = 0;
    const kelUINT32 count = map->_bucketCount;
    if (bucket >= count) return 0;
    Entry* const buckets = map->_buckets;
    Entry* next = entry->next;
    if (next != &buckets[bucket]) {
        entry = next;
        return 1;
    }
    for (++bucket; bucket < count; ++bucket) {
        Entry* s = &buckets[bucket];
        if (s->next != s) {
            entry = s->next;
            return 1;
        }
    }
    entry = &buckets[count - 1];  // the same place as end()
    return 0;
}
