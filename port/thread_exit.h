// The order in which a finished thread gives up its thread_local objects.
#pragma once

namespace port {

// Makes every thread destroy its thread_local objects before their storage is freed. mingw-w64's
// runtime keeps both in thread keys run in the order the keys were made; when the storage's key
// came first (the usual case: it is made at the first thread-local access), a thread that ends
// frees its objects' memory and then runs their destructors on it, which corrupts the heap and
// crashes or hangs the process. Called once, from a static initializer, before any thread-local
// access; nothing to do on Linux.
void OrderThreadExit();

}  // namespace port
