// The test executables' entry point, in an object of its own: a program with a main of
// its own (a benchmark) that links the test support never takes this one with it.
namespace orvo::test {
int runTestMain(int argc, char** argv);
} // namespace orvo::test

int main(int argc, char** argv) {
    return orvo::test::runTestMain(argc, argv);
}
