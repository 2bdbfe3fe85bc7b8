// Request adapter: the process-wide session table. A session handle is an index into a
// growing slot array of untyped pointers; the plug-in keeps one table of its session states,
// the service process one of the request adapter's sessions. The table never owns or frees
// the records it points to.
//
// Handles are never reused within a table: a released slot is retired, not handed out again,
// so a handle that a host keeps after its session ended names nothing instead of someone
// else's session.
#pragma once

#include <pthread.h>

// Return codes of the slot array.
constexpr int kPiRcNotFound = 4006;     // FindItem: nothing matches
constexpr int kPiRcNoItem = 4007;       // DeleteItem, UpdateItem: the slot holds nothing
constexpr int kPiArrayFirstCapacity = 10;
constexpr int kPiArrayGrowth = 5;

// Comparison routine of a search: 0 for a match.
typedef int dsCompare_t;

// piSerArray: the slot array. A slot holds an item pointer and its state. Changes and searches
// take the array's mutex; GetItem and the count read without it.
class piSerArray {
public:
    // count 0, capacity 10, no slots, no mutex.
    piSerArray();
    // Releases the slot array and destroys the mutex when one was set; the items are not freed.
    ~piSerArray();
    piSerArray(const piSerArray&) = delete;
    piSerArray& operator=(const piSerArray&) = delete;

    // Initialises mutex and keeps it: 0, 102 for a null mutex, or the initialisation's code.
    int Init(pthread_mutex_t* mutex);
    bool IsEmpty() const { return count == 0; }
    // The item of a used slot; null without slots, outside 0 to capacity - 1, or for a slot
    // that holds nothing. No lock.
    void* GetItem(int index) const;
    // Index of the lowest used slot whose item compare reports equal (0); 4006 when none.
    int FindItem(void* key, void* context, dsCompare_t (*compare)(void* item, void* key, void* context));
    // Retires every used slot; count becomes 0. Returns 0 (at once, unlocked, when empty).
    int DeleteAllItems();
    // Retires a used slot: 0, or 4007 (no slots, or the slot holds nothing).
    int DeleteItem(int index);
    // Calls update with the slot's item, item and index: 0, or 4007 for a slot that holds nothing.
    int UpdateItem(void* item, int index, void (*update)(void* slotItem, void* item, int index));
    // Stores item in the lowest slot never used (growing the array by 5 when none is left) and
    // returns its index; 4007 when the first array cannot be allocated, 102 when growing fails.
    // size and copy are not used.
    int InsertItem(void* item, int size, void (*copy)(void*, void*, int));

    int getCount() const { return count; }

private:
    enum SlotState : int { kSlotUsed = 0, kSlotFree = 1, kSlotRetired = 2 };
    struct Slot {
        void* item;
        int state;
    };
    bool usedSlot(int index) const;

    pthread_mutex_t* mutex;
    Slot* items;
    int count;
    int capacity;
};

// piKyvGlobalObj: the session table. The array's mutex guards the slots; the table mutex is
// taken by the request adapter around its additions, removals and scans of all sessions.
class piKyvGlobalObj {
public:
    // Initialises the table mutex; no array yet.
    piKyvGlobalObj();
    // Destroys the array (if any) and the table mutex.
    ~piKyvGlobalObj();
    piKyvGlobalObj(const piKyvGlobalObj&) = delete;
    piKyvGlobalObj& operator=(const piKyvGlobalObj&) = delete;

    // Creates the array and initialises it with the array mutex: 0, 102, or Init's code.
    int Init();
    int getNumItems() const;
    void* getElement(int index) const;
    // The new handle (or 4007 / 102 when memory runs out, see piSerArray::InsertItem).
    int addElement(void* item);
    int removeElement(int index);
    int removeAllElements();
    // The copy routine addElement names: stores the item pointer in the slot.
    static void insertFunc(void* slot, void* item, int size);

    void lockTable();
    void unlockTable();

private:
    piSerArray* array;
    pthread_mutex_t arrayMutex;
    pthread_mutex_t tableMutex;
};

// The process's session table: created by piQueryApp (the plug-in's, and the service's when
// its init verb arrives), destroyed by piTerminate.
extern piKyvGlobalObj* piKyvglobalObjP;

// Holds the table mutex of a table for one scope.
class PiTableLock {
public:
    explicit PiTableLock(piKyvGlobalObj* table) : table_(table) { table_->lockTable(); }
    ~PiTableLock() { table_->unlockTable(); }
    PiTableLock(const PiTableLock&) = delete;
    PiTableLock& operator=(const PiTableLock&) = delete;

private:
    piKyvGlobalObj* table_;
};
