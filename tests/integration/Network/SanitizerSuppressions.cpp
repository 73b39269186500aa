// ThreadSanitizer reads these when the binary starts. libdbus, under the Avahi client, takes two of
// its own locks in one order when a client is made and in the other when it is freed; neither lock
// is ours, and both are only ever taken on the thread that makes or frees the client.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "deadlock:libdbus-1.so\n";
}
