// Carries the precompiled header that the test programs share (see
// QuarnelTests.cmake); the program itself does nothing.
int main() { return 0; }
