#include "lib/run.hpp"

int main(int argc, char** argv) { return hfm::shell::run(argc, argv); }
