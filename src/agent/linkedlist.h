// Agent framework: the system's one container, a doubly linked list that owns copies of
// its elements, releases them through an optional release function, and sorts itself in
// place with a natural two-way merge sort.
#pragma once

#include <new>
#include <type_traits>

#include "common/ut/rc.h"

// Trace hooks of the list (kept out of line so that this header needs no trace header).
// linkedListTraceOn tells whether the list trace is on; linkedListTraceEnds writes one entry
// or exit line of an operation with the list's ends; linkedListTraceNoMemory writes the
// out-of-memory line. linkedListSortTraceOn tells whether the sort-key trace is on;
// linkedListSortTrace writes one line of it (the heading when key is null, else "  <key>").
bool linkedListTraceOn();
void linkedListTraceEnds(bool entry, const char* operation, const void* head, const void* tail);
void linkedListTraceNoMemory();
bool linkedListSortTraceOn();
void linkedListSortTrace(const char* heading, const char* key);

// CLinkedList<T>: a doubly linked list of element copies.
//
// Ownership: the list owns its nodes and the element copies in them. Whatever an element
// points to belongs to the list only through the release function, which the list calls
// (with a copy of the element) for every element it gives up: remove, freeAll, the
// destructor and the clearing step of an assignment.
//
// Copying: a copy (assignment or copy construction) holds its own copies of the elements.
// For element types that are not pointers it also takes over the source's release function,
// so each list releases its own copies. For lists of pointers the copy is a borrowing view:
// it holds the same pointers and no release function, so a pointed-to record is released
// only by the list that owned it and never twice. A copy whose node allocation fails is left
// empty and reports 102 (copyFrom's result, or getCopyRc() after an assignment).
//
// Element pointers: the element is the first member of its node, so an element pointer
// handed out by the list designates its node. Pass back only pointers this list gave out.
//
// Not thread-safe: a list is used by one thread at a time.
template <typename T>
class CLinkedList {
public:
    typedef void (*ReleaseRtn)(T);
    typedef int (*CompareRtn)(T*, T*);
    typedef char* (*CompareDataRtn)(T*);

    // Empty list; releaseRtn (may be null) is called for every element the list gives up.
    explicit CLinkedList(ReleaseRtn releaseRtn = nullptr) : m_pReleaseRtn(releaseRtn) {}

    // Empty list that copies `from` as operator= does (see getCopyRc for the outcome).
    CLinkedList(const CLinkedList& from) { m_copyRc = copyFrom(from); }

    // Releases every element, as freeAll().
    ~CLinkedList() {
        TraceScope trace("~CLinkedList (rc not returned to the caller)", this);
        freeAll();
    }

    // Releases this list's elements, then copies `from` (see the class comment). Assigning a
    // list to itself changes nothing. The outcome is kept for getCopyRc().
    CLinkedList& operator=(const CLinkedList& from) {
        if (&from != this) m_copyRc = copyFrom(from);
        return *this;
    }

    // As operator=, returning 0, or 102 when a node could not be allocated (the list is
    // then left empty).
    int copyFrom(const CLinkedList& from) {
        TraceScope trace("operator=", this);
        if (&from == this) return RC_OK;
        freeAll();
        m_pReleaseRtn = std::is_pointer<T>::value ? nullptr : from.m_pReleaseRtn;
        for (Node* node = from.m_pHead; node != nullptr; node = node->pNext) {
            if (addTail(node->element) != RC_OK) {
                freeAll();
                return RC_NO_MEMORY;
            }
        }
        return RC_OK;
    }

    // Result of the last assignment or copy construction: 0, or 102.
    int getCopyRc() const { return m_copyRc; }

    // Appends a copy of element after the last node. Returns 0, or 102 when no node could be
    // allocated (the list is then unchanged).
    int addTail(const T& element) {
        TraceScope trace("addTail", this);
        Node* node = new (std::nothrow) Node();
        if (node == nullptr) {
            linkedListTraceNoMemory();
            return RC_NO_MEMORY;
        }
        m_count++;
        node->pNext = nullptr;
        node->pPrevious = nullptr;
        node->element = element;
        if (m_pTail == nullptr) {
            m_pHead = node;
        } else {
            m_pTail->pNext = node;
            node->pPrevious = m_pTail;
        }
        m_pTail = node;
        return RC_OK;
    }

    // First / last element, or null when the list is empty. The list keeps ownership.
    T* getFirst() const { return m_pHead ? &m_pHead->element : nullptr; }
    T* getLast() const { return m_pTail ? &m_pTail->element : nullptr; }

    // Element after / before the given one; null for a null argument or at the end.
    T* getNext(T* element) const {
        Node* node = nodeOf(element);
        return (node && node->pNext) ? &node->pNext->element : nullptr;
    }
    T* getPrevious(T* element) const {
        Node* node = nodeOf(element);
        return (node && node->pPrevious) ? &node->pPrevious->element : nullptr;
    }

    unsigned int getCount() const { return m_count; }

    // Unlinks the element's node, releases the element, deletes the node. A null argument
    // does nothing. Returns the element that followed the removed one, or null.
    T* remove(T* element) {
        TraceScope trace("remove", this);
        Node* node = nodeOf(element);
        if (node == nullptr) return nullptr;
        Node* next = node->pNext;
        Node* previous = node->pPrevious;
        if (previous) previous->pNext = next; else m_pHead = next;
        if (next) next->pPrevious = previous; else m_pTail = previous;
        m_count--;
        releaseAndDelete(node);
        return next ? &next->element : nullptr;
    }

    // Releases and deletes every element from the head on; the list is then empty. Returns 0.
    int freeAll() {
        TraceScope trace("freeAll", this);
        Node* node = m_pHead;
        m_pHead = nullptr;
        m_pTail = nullptr;
        m_count = 0;
        while (node != nullptr) {
            Node* next = node->pNext;
            releaseAndDelete(node);
            node = next;
        }
        return RC_OK;
    }

    // Sorts the list ascending by compareRtn, in place, relinking nodes only (natural
    // two-way merge sort; equal elements do not keep their input order). getCompareDataRtn
    // (may be null) returns a text of an element's key, used only by the sort trace.
    void sortbmrg(CompareRtn compareRtn, CompareDataRtn getCompareDataRtn) {
        TraceScope trace("sortbmrg", this);
        if (m_count < 2 || compareRtn == nullptr) return;
        bool traceKeys = getCompareDataRtn != nullptr && linkedListSortTraceOn();
        if (traceKeys) traceForward("List compare data to be sorted:\n", m_pHead, getCompareDataRtn);
        for (;;) {
            Chain runs[2];
            split(compareRtn, runs);
            if (traceKeys) {
                traceForward("splitListP[ 0 ] list compare data:\n", runs[0].head, getCompareDataRtn);
                traceForward("splitListP[ 1 ] list compare data:\n", runs[1].head, getCompareDataRtn);
            }
            if (runs[1].head == nullptr) {
                m_pHead = runs[0].head;
                break;
            }
            m_pHead = merge(compareRtn, runs);
        }
        m_pHead->pPrevious = nullptr;
        Node* node = m_pHead;
        while (node->pNext != nullptr) node = node->pNext;
        m_pTail = node;
        if (traceKeys) {
            traceForward("Sorted (ascending) list compare data:\n", m_pHead, getCompareDataRtn);
            linkedListSortTrace("Sorted (descending) list compare data:\n", nullptr);
            for (Node* back = m_pTail; back != nullptr; back = back->pPrevious)
                linkedListSortTrace(nullptr, getCompareDataRtn(&back->element));
        }
    }

private:
    // Traces the entry and, when it ends, the exit of one operation with the list's ends.
    class TraceScope {
    public:
        TraceScope(const char* operation, const CLinkedList* list) : operation_(operation), list_(list) {
            if (linkedListTraceOn()) linkedListTraceEnds(true, operation_, list_->m_pHead, list_->m_pTail);
        }
        ~TraceScope() {
            if (linkedListTraceOn()) linkedListTraceEnds(false, operation_, list_->m_pHead, list_->m_pTail);
        }
        TraceScope(const TraceScope&) = delete;
        TraceScope& operator=(const TraceScope&) = delete;

    private:
        const char* operation_;
        const CLinkedList* list_;
    };

    struct Node {
        T element;  // first member: an element pointer is its node's pointer
        Node* pNext;
        Node* pPrevious;
    };

    // A chain of nodes being built by the sort.
    struct Chain {
        Node* head = nullptr;
        Node* tail = nullptr;
        void append(Node* node) {
            node->pPrevious = tail;
            node->pNext = nullptr;
            if (tail) tail->pNext = node; else head = node;
            tail = node;
        }
        Node* pop() {
            Node* node = head;
            head = node->pNext;
            if (head == nullptr) tail = nullptr;
            return node;
        }
    };

    static Node* nodeOf(T* element) { return reinterpret_cast<Node*>(element); }

    void releaseAndDelete(Node* node) {
        if (m_pReleaseRtn) m_pReleaseRtn(node->element);
        delete node;
    }

    // Distributes the list into runs[0] and runs[1]: maximal non-descending runs go to the
    // two chains alternately.
    void split(CompareRtn compareRtn, Chain runs[2]) {
        Node* node = m_pHead;
        int target = 0;
        Node* previous = nullptr;
        while (node != nullptr) {
            Node* next = node->pNext;
            if (previous && compareRtn(&node->element, &previous->element) < 0) target = 1 - target;
            runs[target].append(node);
            previous = node;
            node = next;
        }
    }

    // Merges the two chains run by run; returns the head of the merged list.
    static Node* merge(CompareRtn compareRtn, Chain runs[2]) {
        Chain out;
        auto smallerSide = [&]() {
            return compareRtn(&runs[0].head->element, &runs[1].head->element) > 0 ? 1 : 0;
        };
        out.append(runs[smallerSide()].pop());
        while (runs[0].head && runs[1].head) {
            int side = smallerSide();
            Node* last = out.tail;
            if (compareRtn(&runs[side].head->element, &last->element) >= 0) {
                out.append(runs[side].pop());
                continue;
            }
            int other = 1 - side;
            if (compareRtn(&runs[other].head->element, &last->element) < 0) {
                out.append(runs[side].pop());
                continue;
            }
            // The smaller head starts a new run; first finish the other side's current run.
            out.append(runs[other].pop());
            while (runs[other].head &&
                   compareRtn(&runs[other].head->element, &out.tail->element) >= 0)
                out.append(runs[other].pop());
        }
        for (int side = 0; side < 2; side++)
            while (runs[side].head) out.append(runs[side].pop());
        return out.head;
    }

    static void traceForward(const char* heading, Node* node, CompareDataRtn getCompareDataRtn) {
        linkedListSortTrace(heading, nullptr);
        for (; node != nullptr; node = node->pNext)
            linkedListSortTrace(nullptr, getCompareDataRtn(&node->element));
    }

    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    ReleaseRtn m_pReleaseRtn = nullptr;
    unsigned int m_count = 0;
    int m_copyRc = RC_OK;
};
