// Tells ThreadSanitizer about the ordering oneTBB gives between the thread
// that starts parallel work and the threads that run it. oneTBB's run time
// is built without ThreadSanitizer, so the hand-over of work to its threads
// and the wait for them to finish are invisible to it, and every value
// passed that way would be reported as a race. Outside a ThreadSanitizer
// build these do nothing.
#ifndef SARVETKU_TOOL_THREAD_SANITIZER_H
#define SARVETKU_TOOL_THREAD_SANITIZER_H

#if defined(__SANITIZE_THREAD__)
#define SARVETKU_TOOL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SARVETKU_TOOL_TSAN 1
#endif
#endif

#ifdef SARVETKU_TOOL_TSAN
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace sarvetku::tool {

// What the calling thread did so far happens before whatever follows an
// acquire of the same address.
inline void releaseTo([[maybe_unused]] void *address) {
#ifdef SARVETKU_TOOL_TSAN
    __tsan_release(address);
#endif
}

inline void acquireFrom([[maybe_unused]] void *address) {
#ifdef SARVETKU_TOOL_TSAN
    __tsan_acquire(address);
#endif
}

}  // namespace sarvetku::tool

#endif
