// Threads, an auto-reset event and a lock for the output, over the platform's primitives.
#pragma once
#include <cstdint>

namespace OutputThread {

struct Thread;
struct Event;
struct Lock;

using ThreadBody = int32_t (*)(void* context);

Thread* startThread(ThreadBody body, void* context);   // null on failure
// Asks for the highest scheduling priority the system grants; false if none was granted.
bool raisePriority(Thread* thread);
// True once the thread has ended (then it may be closed); false after milliseconds.
bool waitThread(Thread* thread, uint32_t milliseconds);
void closeThread(Thread* thread);     // only after waitThread returned true
void abandonThread(Thread* thread);   // lets a thread that did not end run on, never to be closed

Event* createEvent();                 // auto-reset, not set; null on failure
void setEvent(Event* event);
bool waitEvent(Event* event, uint32_t milliseconds);   // true if set (and now reset again)
void closeEvent(Event* event);

Lock* createLock();                   // re-entrant for the thread that holds it
void enter(Lock* lock);
void leave(Lock* lock);
void deleteLock(Lock* lock);

} // namespace OutputThread
