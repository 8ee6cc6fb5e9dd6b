// A program made of one group of layers' sources and nothing else: every object is linked in, so
// a unit that calls up into a layer above the group leaves an undefined reference and the build
// fails. It does nothing when run.
int main() { return 0; }
