// Request adapter: the session table and its slot array (see pisessions.h).
#include "piadapter/pisessions.h"

#include <cstdlib>
#include <new>

#include "common/thrd/pkthread.h"
#include "common/ut/rc.h"

// The process-wide session table; null until it is created and assigned.
piKyvGlobalObj* piKyvglobalObjP = nullptr;

namespace {

// Holds the array's mutex for one scope.
class ArrayLock {
public:
    // A null mutex makes the lock a no-op.
    explicit ArrayLock(pthread_mutex_t* mutex) : mutex_(mutex) {
        if (mutex_ != nullptr) psMutexLock(mutex_, 0);
    }
    ~ArrayLock() {
        if (mutex_ != nullptr) psMutexUnlock(mutex_);
    }
    ArrayLock(const ArrayLock&) = delete;
    ArrayLock& operator=(const ArrayLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};

}  // namespace

// Slot storage is not allocated here; the first InsertItem allocates capacity slots.
piSerArray::piSerArray() : mutex(nullptr), items(nullptr), count(0), capacity(kPiArrayFirstCapacity) {}

piSerArray::~piSerArray() {
    std::free(items);
    items = nullptr;
    // Only the mutex is destroyed; its storage belongs to whoever passed it to Init.
    if (mutex != nullptr) psMutexDestroy(mutex);
}

// The mutex is stored only after it initializes. A null pointer answers RC_NO_MEMORY and leaves
// the array without a lock.
int piSerArray::Init(pthread_mutex_t* newMutex) {
    items = nullptr;
    if (newMutex == nullptr) return RC_NO_MEMORY;
    const int rc = psMutexInit(newMutex, nullptr, nullptr);
    if (rc != 0) return rc;
    mutex = newMutex;
    return 0;
}

// Checks the array, the bounds and the state before any slot is read, so any index is accepted.
bool piSerArray::usedSlot(int index) const {
    return items != nullptr && index >= 0 && index < capacity && items[index].state == kSlotUsed;
}

void* piSerArray::GetItem(int index) const {
    return usedSlot(index) ? items[index].item : nullptr;
}

int piSerArray::FindItem(void* key, void* context, dsCompare_t (*compare)(void*, void*, void*)) {
    // An empty array answers not-found without taking the lock.
    if (count == 0) return kPiRcNotFound;
    ArrayLock lock(mutex);
    for (int slotIdx = 0; slotIdx < capacity; ++slotIdx) {
        if (usedSlot(slotIdx) && compare(items[slotIdx].item, key, context) == 0) return slotIdx;
    }
    return kPiRcNotFound;
}

int piSerArray::DeleteAllItems() {
    if (count == 0) return 0;
    ArrayLock lock(mutex);
    for (int slotIdx = 0; slotIdx < capacity; ++slotIdx) {
        // Used slots become retired, not free, so their indexes are never handed out again.
        if (items[slotIdx].state == kSlotUsed) items[slotIdx] = Slot{nullptr, kSlotRetired};
    }
    count = 0;
    return 0;
}

int piSerArray::DeleteItem(int index) {
    if (items == nullptr) return kPiRcNoItem;
    ArrayLock lock(mutex);
    if (!usedSlot(index)) return kPiRcNoItem;
    // InsertItem only takes free slots, so a deleted index stays unused and the array grows
    // instead.
    items[index] = Slot{nullptr, kSlotRetired};
    count--;
    return 0;
}

int piSerArray::UpdateItem(void* item, int index, void (*update)(void*, void*, int)) {
    ArrayLock lock(mutex);
    if (!usedSlot(index)) return kPiRcNoItem;
    update(items[index].item, item, index);
    return 0;
}

// size and copy are ignored; the slot stores the item pointer itself.
int piSerArray::InsertItem(void* item, int /*size*/, void (* /*copy*/)(void*, void*, int)) {
    ArrayLock lock(mutex);
    if (items == nullptr) {
        items = static_cast<Slot*>(std::malloc(sizeof(Slot) * static_cast<size_t>(capacity)));
        if (items == nullptr) return kPiRcNoItem;
        for (int slotIdx = 0; slotIdx < capacity; ++slotIdx) items[slotIdx] = Slot{nullptr, kSlotFree};
    }
    int slotIdx = 0;
    while (slotIdx < capacity && items[slotIdx].state != kSlotFree) ++slotIdx;
    // Example: all slots taken or retired, so realloc adds kPiArrayGrowth free slots and the first
    // new one, at the old capacity, is used. If realloc fails, the old array is kept.
    if (slotIdx == capacity) {
        Slot* grown = static_cast<Slot*>(
            std::realloc(items, sizeof(Slot) * static_cast<size_t>(capacity + kPiArrayGrowth)));
        if (grown == nullptr) return RC_NO_MEMORY;
        items = grown;
        for (int newIdx = capacity; newIdx < capacity + kPiArrayGrowth; ++newIdx) items[newIdx] = Slot{nullptr, kSlotFree};
        capacity += kPiArrayGrowth;
    }
    items[slotIdx] = Slot{item, kSlotUsed};
    count++;
    // The returned index is the handle that GetItem, UpdateItem and DeleteItem take.
    return slotIdx;
}

// Only the table mutex is initialized here; the array mutex is initialized when Init runs.
piKyvGlobalObj::piKyvGlobalObj() : array(nullptr), arrayMutex(), tableMutex() {
    psMutexInit(&tableMutex, nullptr, nullptr);
}

piKyvGlobalObj::~piKyvGlobalObj() {
    delete array;
    array = nullptr;
    psMutexDestroy(&tableMutex);
}

int piKyvGlobalObj::Init() {
    // nothrow new turns an allocation failure into a return code instead of an exception.
    array = new (std::nothrow) piSerArray();
    if (array == nullptr) return RC_NO_MEMORY;
    return array->Init(&arrayMutex);
}

int piKyvGlobalObj::getNumItems() const { return array != nullptr ? array->getCount() : 0; }

void* piKyvGlobalObj::getElement(int index) const { return array != nullptr ? array->GetItem(index) : nullptr; }

int piKyvGlobalObj::addElement(void* item) {
    if (array == nullptr) return kPiRcNoItem;
    // insertFunc is passed along, but InsertItem does not call it.
    return array->InsertItem(item, static_cast<int>(sizeof(void*)), insertFunc);
}

int piKyvGlobalObj::removeElement(int index) { return array != nullptr ? array->DeleteItem(index) : kPiRcNoItem; }

int piKyvGlobalObj::removeAllElements() { return array != nullptr ? array->DeleteAllItems() : 0; }

void piKyvGlobalObj::insertFunc(void* slot, void* item, int /*size*/) { *static_cast<void**>(slot) = item; }

// The table mutex is separate from the array's own lock and is held only between lockTable and
// unlockTable.
void piKyvGlobalObj::lockTable() { psMutexLock(&tableMutex, 0); }

void piKyvGlobalObj::unlockTable() { psMutexUnlock(&tableMutex); }
