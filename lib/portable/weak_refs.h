// Forced into every file of a portable build (cmake/Portable.cmake). C libraries before
// 2.34 keep these functions in libpthread.so.0 and libdl.so.2; kavri refers to them
// weakly and does not name those libraries, so that no command pays for loading them.
// The commands that use threads or dlopen call portable::NeedThreadsAndLoader() first
// (lazy.h), which loads them where the C library lacks them.
#pragma weak pthread_create
#pragma weak pthread_join
#pragma weak pthread_detach
#pragma weak pthread_key_create
#pragma weak pthread_key_delete
#pragma weak pthread_getspecific
#pragma weak pthread_setspecific
#pragma weak dlopen
#pragma weak dlsym
#pragma weak dlerror
#pragma weak dlclose
