// quor-publish: turns a folder of web files into what the update server serves.
#include <iostream>

#include "publish/command.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return quor::publish::runCommand(arguments, std::cout, std::cerr);
}
