// kelMapBase and its hashes: behaviour and walk order against a reference model,
// erasing while walking, hashes of both word sizes, a map without buckets.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelMap.h"

namespace {

using UIntMap = kelMapBase<unsigned int, int>;
// A copied map would leave two objects owning the same entries, so copying must be refused at
// compile time; this line breaks the build if a copy constructor or assignment appears.
static_assert(!std::is_copy_constructible_v<UIntMap> && !std::is_copy_assignable_v<UIntMap>);

// The walk as callers write it: begin(), then forward_i() until it returns 0.
template <class Map>
std::vector<
    std::pair<decltype(std::declval<typename Map::Entry>().key), decltype(std::declval<typename Map::Entry>().value)>>
walk(Map& m) {
    std::vector<std::pair<decltype(std::declval<typename Map::Entry>().key),
                          decltype(std::declval<typename Map::Entry>().value)>>
        out;
    auto it = m.begin();
    // The loop below reads an entry before it takes a step, so an empty map has to leave here;
    // end() has no entry to read.
    if (it == m.end()) return out;
    do {
        out.emplace_back(it->key, it->value);
    } while (it.forward_i() == 1);
    // The loop ends on any result other than 1, so this confirms that the iterator really came to
    // rest on end().
    EXPECT_EQ(it, m.end());
    return out;
}

// Reference model: contents in an unordered_map, and the expected walk order (buckets
// in index order, newest key first within a bucket) in per-bucket lists.
struct Model {
    // The bucket count must equal that of the map under test, because erase() derives the bucket
    // from order.size().
    explicit Model(unsigned buckets) : order(buckets) {}
    std::unordered_map<unsigned, int> values;
    std::vector<std::list<unsigned>> order;

    // Joins the bucket lists in index order. Lists and values must hold the same keys: at() throws
    // when a listed key has no value.
    std::vector<std::pair<unsigned, int>> expectedWalk() const {
        std::vector<std::pair<unsigned, int>> out;
        for (const auto& bucket : order)
            for (unsigned k : bucket)
                out.emplace_back(k, values.at(k));
        return out;
    }
    // Removes the key from both structures to keep them in step. With 32 buckets, key 35 is taken
    // out of list 35 % 32 = 3.
    void erase(unsigned k) {
        values.erase(k);
        order[k % order.size()].remove(k);
    }
};

// Applies the same random steps to the map and to the model. Of 100 values of op, 45 insert, 25
// look up, 25 erase and 5 compare the full walk; the size is compared after a step unless an erase
// found no key.
TEST(Map, RandomOperationsMatchModel) {
    const unsigned buckets = 32;
    // The fixed seed makes the sequence repeatable, so a failing step number can be reached again.
    std::mt19937 rng(4242);
    UIntMap m(buckets);
    Model ref(buckets);
    for (int step = 0; step < 20000; ++step) {
        const unsigned op = rng() % 100;
        // Few distinct keys, many sharing a bucket.
        const unsigned key = rng() % 300;
        if (op < 45) {
            const int value = static_cast<int>(rng() % 100000);
            auto it = m.insert(key, value);
            ASSERT_NE(it, m.end());
            EXPECT_EQ(it->key, key);
            // An unsigned int key hashes to itself, which makes the bucket simply key % 32.
            EXPECT_EQ(it.bucket, key % buckets);
            // emplace() leaves a present value alone, which is the behaviour expected of insert().
            // Only a new key goes to the front of its bucket list; moving a present one would make
            // the expected order wrong.
            auto [pos, inserted] = ref.values.emplace(key, value);
            if (inserted) {
                ref.order[key % buckets].push_front(key);
            }
            EXPECT_EQ(it->value, pos->second) << "insert of a present key changed its value";
        } else if (op < 70) {
            auto it = m.find(key);
            auto r = ref.values.find(key);
            ASSERT_EQ(it == m.end(), r == ref.values.end()) << "key " << key;
            if (r != ref.values.end()) {
                EXPECT_EQ(it->value, r->second);
            }
        } else if (op < 95) {
            auto it = m.find(key);
            // The key is absent from both sides here (or the next steps would show it), so the
            // step has nothing to compare.
            if (it == m.end()) continue;
            m.erase(it);
            ref.erase(key);
            // erase rewinds: the next step lands on the map's first remaining entry.
            const int more = it.forward_i();
            const auto want = ref.expectedWalk();
            // This has to be fatal: it->key and want.front() below may be read only when an entry
            // remains.
            ASSERT_EQ(more, want.empty() ? 0 : 1);
            if (!want.empty()) {
                EXPECT_EQ(it->key, want.front().first);
                EXPECT_EQ(it, m.begin());
            } else {
                EXPECT_EQ(it, m.end());
            }
        } else {
            ASSERT_EQ(walk(m), ref.expectedWalk()) << "step " << step;
        }
        ASSERT_EQ(m.size(), ref.values.size());
    }
    EXPECT_EQ(walk(m), ref.expectedWalk());
}

TEST(Map, EraseWhileWalkingRestartsTheWalk) {
    UIntMap m(32);
    // 1, 33, 65 share bucket 1 (newest first); 2 and 40 have buckets of their own.
    for (unsigned k : {1u, 33u, 65u, 2u, 40u})
        m.insert(k, static_cast<int>(k));
    EXPECT_EQ(walk(m), (std::vector<std::pair<unsigned, int>>{{65, 65}, {33, 33}, {1, 1}, {2, 2}, {40, 40}}));

    // Erase the odd keys during one walk, the way callers do: continue from the
    // rewound iterator, which revisits what was kept before.
    std::vector<unsigned> visited;
    // The trace is 65, erased; 33, erased; 1, erased; then 2 and 40, which stay. A step after an
    // erase starts again from the front, so the loop still ends: an erase shortens the map and a
    // plain step moves on.
    auto it = m.begin();
    int more = 1;
    while (more == 1) {
        visited.push_back(it->key);
        if (it->key % 2 == 1) m.erase(it);
        more = it.forward_i();
    }
    EXPECT_EQ(more, 0);
    // No key appears twice because the odd keys happen to come first. If an odd key stood behind
    // 2, erasing it would bring the walk back to 2 once more.
    EXPECT_EQ(visited, (std::vector<unsigned>{65, 33, 1, 2, 40}));
    EXPECT_EQ(walk(m), (std::vector<std::pair<unsigned, int>>{{2, 2}, {40, 40}}));
    EXPECT_EQ(m.size(), 2u);

    // An end or rewound iterator erases nothing.
    auto end = m.end();
    // erase() changes the iterator handed to it, hence the named variable instead of a temporary.
    m.erase(end);
    auto first = m.begin();
    m.erase(first);
    // The call before removed key 2 and rewound the iterator, so it no longer stands on an entry;
    // 40 must survive this second call.
    m.erase(first);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(walk(m), (std::vector<std::pair<unsigned, int>>{{40, 40}}));
}

TEST(Map, StepsAtTheEndStayThere) {
    UIntMap m(32);
    m.insert(31, 1);  // the last bucket
    auto it = m.begin();
    EXPECT_EQ(it.forward_i(), 0);
    EXPECT_EQ(it, m.end());
    // A further step from end() must give 0 again and not run past the last bucket.
    EXPECT_EQ(it.forward_i(), 0);
    UIntMap empty(32);
    EXPECT_EQ(empty.begin(), empty.end());
}

TEST(Map, WithoutBucketArray) {
    UIntMap none(0);
    EXPECT_FALSE(none.hasBuckets());
    auto it = none.begin();
    EXPECT_EQ(it, none.end());
    // The result -1 tells a map without buckets from a finished walk, which gives 0. Loops must
    // therefore test for 1, not for non-zero.
    EXPECT_EQ(it.forward_i(), -1);
    // Without buckets nothing can be stored, and insert() reports that by returning end(). Callers
    // have to check this before they use the entry.
    EXPECT_EQ(none.insert(5, 5), none.end());
    EXPECT_EQ(none.find(5), none.end());
    EXPECT_EQ(none.size(), 0u);
    none.erase(it);
    if constexpr (sizeof(size_t) == 4) {
        // The array size wraps 32 bits: refused instead of a short array.
        UIntMap tooMany(0xFFFFFFFFu);
        EXPECT_FALSE(tooMany.hasBuckets());
        auto t = tooMany.begin();
        EXPECT_EQ(t.forward_i(), -1);
    }
}

TEST(Map, IntegerHashesOfBothWordSizes) {
    struct Case {
        kelUINT64 key;
        // Expected result for 32-bit words: the low 32 bits of the key, so 0x100000002 gives 2.
        kelUINT32 hash32;
        // Expected result for 64-bit words: the values equal the key shifted right by one and cut
        // to 32 bits. So 6 and 7 both give 3, and 0x100000002 gives 0x80000001.
        kelUINT32 hash64;
    };
    const Case cases[] = {
        {0, 0, 0},
        {6, 6, 3},
        {7, 7, 3},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu},
        {0x100000002ull, 2, 0x80000001u},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kelHashULong<32>()(c.key), c.hash32) << c.key;
        EXPECT_EQ(kelHashULong<64>()(c.key), c.hash64) << c.key;
        const unsigned long native = static_cast<unsigned long>(c.key);
        // Where unsigned long has 32 bits, the cast drops the upper half of larger keys, and
        // native would no longer be the key of the table row.
        if (sizeof(unsigned long) == 8 || c.key <= 0xFFFFFFFFu) {
            EXPECT_EQ(kelHash<unsigned long>()(native), sizeof(unsigned long) == 8 ? c.hash64 : c.hash32);
        }
    }
    EXPECT_EQ(kelHash<unsigned int>()(12345u), 12345u);
}

TEST(Map, IntegerKeysSharingABucket) {
    // unsigned int: keys 32 apart share a bucket; the later one comes first.
    UIntMap m(32);
    m.insert(3, 1);
    m.insert(35, 2);
    auto it = m.begin();
    EXPECT_EQ(it->key, 35u);
    EXPECT_EQ(it.forward_i(), 1);
    EXPECT_EQ(it->key, 3u);
    EXPECT_EQ(it.bucket, 3u);

    kelMapBase<unsigned long, int> ul(32);
    auto six = ul.insert(6, 6);
    auto seven = ul.insert(7, 7);
    // With 64-bit words 6 and 7 both hash to 3, so they share a bucket and the newer 7 leads. With
    // 32-bit words they lie in buckets 6 and 7, and the walk meets 6 first.
    if constexpr (sizeof(unsigned long) == 8) {
        EXPECT_EQ(six.bucket, seven.bucket);
        EXPECT_EQ(ul.begin()->key, 7ul);
    } else {
        EXPECT_NE(six.bucket, seven.bucket);
        EXPECT_EQ(ul.begin()->key, 6ul);
    }
    // Equal hashes must not merge keys: the lookup has to compare the key itself within the
    // bucket.
    EXPECT_EQ(ul.find(6)->value, 6);
    EXPECT_EQ(ul.find(7)->value, 7);
}

TEST(Map, StringHash) {
    struct Case {
        const char* text;
        kelUINT32 hash;
    };
    // Bytes count as signed: "\x80" is -128, times 13 is -1664 or 0xFFFFF980. Its top nibble,
    // moved down 24 bits, turns the low byte 0x80 into 0x70 and is then cleared, leaving
    // 0x0FFFF970.
    const Case cases[] = {
        {"", 0},
        {"a", 97 * 13},
        {"ab", (97 * 13 << 4) + 98 * 13},
        {"\xff", 0x0FFFFF03u},  // -13, then the high nibble folded back
        {"\x80", 0x0FFFF970u},
        {"glXMakeCurrent", 114317092u},
        {"WLN_DISPLAY_DATA_TRESHOLD", 146624484u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kelHashString(c.text), c.hash) << '"' << c.text << '"';
        EXPECT_EQ(kelHash<char*>()(c.text), c.hash);
        EXPECT_EQ(kelHash<const char*>()(c.text), c.hash);
    }
    // Zero is left out because it ends the string. The largest product, 127 * 13 = 1651, is far
    // below the top nibble, so no folding takes place.
    for (int c = 1; c < 128; ++c) {
        const char text[2] = {static_cast<char>(c), 0};
        EXPECT_EQ(kelHashString(text), static_cast<kelUINT32>(c * 13));
    }
}

TEST(Map, TextKeysCompareByContent) {
    kelMapBase<const char*, std::string> m(32);
    // Two arrays with equal text but different addresses; a map that compared pointers would store
    // two entries.
    char a[] = "display";
    char b[] = "display";
    ASSERT_NE(m.insert(a, "first"), m.end());
    auto again = m.insert(b, "second");
    // This compares addresses, not text: the entry keeps the pointer of the first insert. The text
    // behind a key must therefore outlive its entry.
    EXPECT_EQ(again->key, a) << "the present entry is returned";
    EXPECT_EQ(again->value, "first");
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.find("display")->value, "first");
    EXPECT_EQ(m.find("displa"), m.end());
    m.insert("other", std::string(100, 'x'));  // freed by the map's destructor
    auto it = m.find(b);
    m.erase(it);
    EXPECT_EQ(m.find("display"), m.end());
    EXPECT_EQ(m.size(), 1u);
}

}  // namespace
