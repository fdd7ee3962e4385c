// Circular doubly linked list with a sentinel. Nodes that leave the list are kept
// on a free list and reused by later insertions; they are deleted only with the
// list. The list never owns what its elements point to.
#pragma once

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>

template <class T>
class kelList {
public:
    struct Node {
        Node* next;
        Node* prev;
        T elem;
    };

    template <class NodeT, class Ref>
    class basic_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::remove_reference_t<Ref>*;
        using reference = Ref;

        basic_iterator() = default;
        explicit basic_iterator(NodeT* n) : _node(n) {}
        Ref operator*() const { return _node->elem; }
        pointer operator->() const { return &_node->elem; }
        basic_iterator& operator++() {
            _node = _node->next;
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator t = *this;
            _node = _node->next;
            return t;
        }
        basic_iterator& operator--() {
            _node = _node->prev;
            return *this;
        }
        basic_iterator operator--(int) {
            basic_iterator t = *this;
            _node = _node->prev;
            return t;
        }
        bool operator==(const basic_iterator& o) const { return _node == o._node; }
        bool operator!=(const basic_iterator& o) const { return _node != o._node; }
        NodeT* node() const { return _node; }

    private:
        NodeT* _node = nullptr;
    };
    using iterator = basic_iterator<Node, T&>;
    using const_iterator = basic_iterator<const Node, const T&>;

    kelList() {
        _sentinel.next = &_sentinel;
        _sentinel.prev = &_sentinel;
    }

    ~kelList() {
        Node* n = _sentinel.next;
        while (n != &_sentinel) {
            Node* next = n->next;
            delete n;
            n = next;
        }
        while (_free) {
            Node* next = _free->next;
            delete _free;
            _free = next;
        }
    }

    // Nodes are owned by the list: a copy would delete them twice.
    kelList(const kelList&) = delete;
    kelList& operator=(const kelList&) = delete;

    // Append at the tail / insert at the head. Null when no node can be had.
    Node* append(const T& elem) { return link(elem, _sentinel.prev); }
    Node* insertHead(const T& elem) { return link(elem, &_sentinel); }

    // Unlinks a node of this list; it goes to the free list.
    void remove(Node* n) {
        if (n == nullptr || n == &_sentinel) return;
        n->prev->next = n->next;
        n->next->prev = n->prev;
        recycle(n);
    }

    // Takes the first element out into *out (when out is not null); false when empty.
    bool removeFirst(T* out) {
        if (empty()) return false;
        Node* n = _sentinel.next;
        if (out) *out = n->elem;
        remove(n);
        return true;
    }

    // Every node goes to the free list.
    void clear() {
        while (_sentinel.next != &_sentinel)
            remove(_sentinel.next);
    }

    // Counted by walking.
    int length() const {
        int count = 0;
        for (const Node* n = _sentinel.next; n != &_sentinel; n = n->next)
            ++count;
        return count;
    }

    bool empty() const { return _sentinel.next == &_sentinel; }
    Node* first() const { return _sentinel.next; }
    Node* last() const { return _sentinel.prev; }
    Node* sentinel() const { return &_sentinel; }

    iterator begin() { return iterator(_sentinel.next); }
    iterator end() { return iterator(&_sentinel); }
    const_iterator begin() const { return const_iterator(_sentinel.next); }
    const_iterator end() const { return const_iterator(&_sentinel); }

private:
    Node* link(const T& elem, Node* after) {
        Node* n = _free;
        if (n) {
            _free = n->next;
            n->elem = elem;
        } else {
            n = new (std::nothrow) Node{nullptr, nullptr, elem};
            if (n == nullptr) return nullptr;
        }
        n->prev = after;
        n->next = after->next;
        after->next->prev = n;
        after->next = n;
        return n;
    }

    void recycle(Node* n) {
        n->elem = T();  // drop what the element holds until the node is reused
        n->prev = nullptr;
        n->next = _free;
        _free = n;
    }

    mutable Node _sentinel{nullptr, nullptr, T()};
    Node* _free = nullptr;
};
