/*
 * Hands the process arguments to runCommandLine and returns its exit code.
 */
#include "app/App/CommandLine.hpp"

int main(int argc, char** argv) {
    return quillora::app::runCommandLine(argc, argv);
}
