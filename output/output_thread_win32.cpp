// Output thread, auto-reset event and lock over the Windows primitives: a thread at the
// highest thread priority, an unnamed event and a critical section. Records live in static
// slots, as nothing may be allocated in the Windows program.
#include "output/output_thread.h"

#include <windows.h>

namespace OutputThread {

struct Thread {
    HANDLE handle;       // null while the slot is free
    ThreadBody body;
    void* context;
};

struct Lock {
    CRITICAL_SECTION section;
    bool used;
};

namespace {

// One output thread at a time, plus one that close abandoned and that may still be running.
constinit Thread threads[2];
constinit Lock locks[2];

// Windows starts a thread with its stack aligned to 4 bytes only; realign it for SSE spills.
__attribute__((force_align_arg_pointer)) DWORD WINAPI threadStart(void* parameter) {
    auto* thread = static_cast<Thread*>(parameter);
    return DWORD(thread->body(thread->context));
}

} // namespace

Thread* startThread(ThreadBody body, void* context) {
    for (Thread& slot : threads) {
        if (slot.handle != nullptr) continue;
        slot.body = body;
        slot.context = context;
        DWORD identifier = 0;
        slot.handle = CreateThread(nullptr, 0, threadStart, &slot, 0, &identifier);   // default stack
        return slot.handle != nullptr ? &slot : nullptr;
    }
    return nullptr;
}

bool raisePriority(Thread* thread) {
    return SetThreadPriority(thread->handle, THREAD_PRIORITY_HIGHEST) != 0;
}

bool waitThread(Thread* thread, uint32_t milliseconds) {
    return WaitForSingleObject(thread->handle, milliseconds) == WAIT_OBJECT_0;
}

void closeThread(Thread* thread) {
    CloseHandle(thread->handle);
    thread->handle = nullptr;
}

// The slot stays taken: the thread still runs on its record.
void abandonThread(Thread*) {}

Event* createEvent() {
    // Auto-reset, initially not set, unnamed. The handle itself stands for the event.
    return reinterpret_cast<Event*>(CreateEventA(nullptr, FALSE, FALSE, nullptr));
}

void setEvent(Event* event) { SetEvent(reinterpret_cast<HANDLE>(event)); }

bool waitEvent(Event* event, uint32_t milliseconds) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(event), milliseconds) == WAIT_OBJECT_0;
}

void closeEvent(Event* event) { CloseHandle(reinterpret_cast<HANDLE>(event)); }

Lock* createLock() {
    for (Lock& slot : locks) {
        if (slot.used) continue;
        InitializeCriticalSection(&slot.section);   // re-entrant for its owner, as required
        slot.used = true;
        return &slot;
    }
    return nullptr;
}

void enter(Lock* lock) { EnterCriticalSection(&lock->section); }
void leave(Lock* lock) { LeaveCriticalSection(&lock->section); }

void deleteLock(Lock* lock) {
    DeleteCriticalSection(&lock->section);
    lock->used = false;
}

} // namespace OutputThread
