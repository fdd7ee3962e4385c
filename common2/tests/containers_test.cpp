// kelList and kelQueue: behaviour against the standard containers, node reuse,
// null items.
#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "kelList.h"
#include "kelQueue.h"

namespace {

// Neither container may be copied or copy-assigned; a change that allows either stops this file
// from compiling.
static_assert(!std::is_copy_constructible_v<kelList<int>> && !std::is_copy_assignable_v<kelList<int>>);
static_assert(!std::is_copy_constructible_v<kelQueue<int*>> && !std::is_copy_assignable_v<kelQueue<int*>>);

// Takes a snapshot in forward order through the const iterators, so it can be called at any step
// without disturbing the list.
template <class T>
std::vector<T> contents(const kelList<T>& l) {
    std::vector<T> out;
    for (const T& v : l)
        out.push_back(v);
    return out;
}

// Walks the raw links both ways and checks they agree with the forward contents.
template <class T>
void expectLinksConsistent(const kelList<T>& l, const std::vector<T>& want) {
    // The links form a ring closed by the sentinel: its prev is the last element, and the walk
    // ends on coming back to it. Inserting each value at the front undoes the reversal, so a wrong
    // prev link shows up as a difference from want.
    std::vector<T> backwards;
    for (auto* n = l.sentinel()->prev; n != l.sentinel(); n = n->prev)
        backwards.insert(backwards.begin(), n->elem);
    EXPECT_EQ(backwards, want);
    EXPECT_EQ(l.length(), static_cast<int>(want.size()));
    EXPECT_EQ(l.empty(), want.empty());
}

TEST(List, RandomOperationsMatchStdList) {
    // The fixed seed makes a failing step number repeatable, because the standard fixes the
    // sequence mt19937 produces.
    std::mt19937 rng(20240611);
    kelList<int> l;
    std::list<int> ref;
    // Node handles of l kept in the same order as ref.
    std::list<kelList<int>::Node*> nodes;
    // Each change is made to l, ref and nodes alike, so the handle at position i always belongs to
    // the value at position i of ref.
    for (int step = 0; step < 20000; ++step) {
        // Of 100 values, 0-34 append, 35-54 insert at the head, 55-74 take the first, 75-96 remove
        // by handle, 97 clears and 98-99 compare the whole contents.
        const int op = static_cast<int>(rng() % 100);
        const int v = static_cast<int>(rng() % 1000) - 500;
        if (op < 35) {
            nodes.push_back(l.append(v));
            ref.push_back(v);
        } else if (op < 55) {
            nodes.push_front(l.insertHead(v));
            ref.push_front(v);
        } else if (op < 75) {
            // 12345 lies outside the range of v, -500 to 499, so an out left unwritten cannot pass
            // for an element.
            int out = 12345;
            const bool got = l.removeFirst(&out);
            // Must stop the test on disagreement, since front() and pop_front() below are
            // undefined on an empty ref.
            ASSERT_EQ(got, !ref.empty());
            if (got) {
                EXPECT_EQ(out, ref.front());
                ref.pop_front();
                nodes.pop_front();
            }
        } else if (op < 97) {
            // An empty list has no node to pick, and the modulo below would divide by zero.
            if (ref.empty()) continue;
            const size_t at = rng() % ref.size();
            auto ri = std::next(ref.begin(), static_cast<std::ptrdiff_t>(at));
            auto ni = std::next(nodes.begin(), static_cast<std::ptrdiff_t>(at));
            // A handle must keep its value however many neighbours have come and gone since it was
            // returned.
            EXPECT_EQ((*ni)->elem, *ri);
            l.remove(*ni);
            ref.erase(ri);
            nodes.erase(ni);
        } else if (op < 98) {
            l.clear();
            ref.clear();
            nodes.clear();
        } else {
            ASSERT_EQ(contents(l), std::vector<int>(ref.begin(), ref.end())) << "step " << step;
        }
    }
    const std::vector<int> want(ref.begin(), ref.end());
    EXPECT_EQ(contents(l), want);
    expectLinksConsistent(l, want);
}

// The removals take a node between two others, then the first, then the only one left, so
// unlinking is tried with different neighbours. Which freed node comes back first is left open.
TEST(List, RemovedNodesAreReused) {
    kelList<int> l;
    kelList<int>::Node* n[3] = {l.append(1), l.append(2), l.append(3)};
    l.remove(n[1]);
    l.remove(n[0]);
    l.remove(n[2]);
    EXPECT_TRUE(l.empty());
    kelList<int>::Node* a = l.append(4);
    kelList<int>::Node* b = l.insertHead(5);
    // Both came from the three freed nodes.
    for (kelList<int>::Node* got : {a, b})
        EXPECT_TRUE(got == n[0] || got == n[1] || got == n[2]);
    // One freed node given out twice would link the list to itself.
    EXPECT_NE(a, b);
    EXPECT_EQ(contents(l), (std::vector<int>{5, 4}));

    // clear() hands every node back as well.
    l.clear();
    // Of the three nodes, two were in the list and one was still free, so any of them may come
    // back here.
    kelList<int>::Node* c = l.append(6);
    EXPECT_TRUE(c == n[0] || c == n[1] || c == n[2]);
    expectLinksConsistent(l, std::vector<int>{6});
}

TEST(List, EmptyListAndSentinel) {
    kelList<std::string> l;
    EXPECT_TRUE(l.empty());
    // On an empty list first() gives the sentinel and not null, so callers must compare against
    // sentinel() before reading elem.
    EXPECT_EQ(l.first(), l.sentinel());
    EXPECT_EQ(l.sentinel()->next, l.sentinel());
    EXPECT_EQ(l.sentinel()->prev, l.sentinel());
    std::string out = "untouched";
    EXPECT_FALSE(l.removeFirst(&out));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(l.begin(), l.end());
    // Removing the sentinel (or null) must not unlink it.
    l.remove(l.sentinel());
    l.remove(nullptr);
    l.append("x");
    EXPECT_EQ(contents(l), std::vector<std::string>{"x"});
    // A null destination drops the value but still removes the node.
    EXPECT_TRUE(l.removeFirst(nullptr));
    EXPECT_TRUE(l.empty());
}

TEST(Queue, RandomOperationsMatchStdDeque) {
    std::mt19937 rng(777);
    kelQueue<int*> q;
    std::deque<int*> ref;
    // Never resized, so the pointers queued below stay valid. Items are compared by address, and
    // the same pointer may be queued several times.
    std::vector<int> storage(64);
    for (int step = 0; step < 20000; ++step) {
        // Half the steps push and four in ten pop, so the queue grows by about one item in ten
        // steps and some 2000 are left for the final drain.
        const unsigned op = rng() % 10;
        if (op < 5) {
            // About one item in eight is null, a legal element.
            int* item = rng() % 8 == 0 ? nullptr : &storage[rng() % storage.size()];
            ASSERT_TRUE(q.push(item));
            ref.push_back(item);
        } else if (op < 9) {
            // pop() gives null on an empty queue, so the expected value is null there too.
            int* want = ref.empty() ? nullptr : ref.front();
            if (!ref.empty()) ref.pop_front();
            EXPECT_EQ(q.pop(), want);
        } else {
            ASSERT_EQ(q.length(), static_cast<int>(ref.size()));
        }
    }
    while (!ref.empty()) {
        EXPECT_EQ(q.pop(), ref.front());
        ref.pop_front();
    }
    EXPECT_EQ(q.length(), 0);
}

TEST(Queue, NullItemsAndEmptyPops) {
    kelQueue<int*> q;
    int x = 1;
    // size() is not the number of items, which length() gives: a fresh queue reports -1 and still
    // has space.
    EXPECT_EQ(q.size(), -1);
    EXPECT_TRUE(q.hasSpace());
    EXPECT_EQ(q.pop(), nullptr) << "empty queue";
    ASSERT_TRUE(q.push(nullptr));
    ASSERT_TRUE(q.push(&x));
    EXPECT_EQ(q.length(), 2);
    EXPECT_EQ(q.pop(), nullptr) << "a queued null comes out as null";
    // Only length() tells a queued null from an empty queue: the pop above returned null, yet the
    // count fell from 2 to 1.
    EXPECT_EQ(q.length(), 1);
    EXPECT_EQ(q.pop(), &x);
    EXPECT_EQ(q.pop(), nullptr);
    EXPECT_EQ(q.length(), 0);
}

}  // namespace
