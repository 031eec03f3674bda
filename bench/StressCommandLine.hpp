#pragma once

// The command line of the stress tools: "--name value" pairs, each value a whole number handed
// to the setter of its name. A missing value or an unknown name ends the tool with status 2.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace quillora::bench {

using NumberOption = std::function<void(unsigned long long)>;

inline void readStressOptions(int argc, char** argv,
                              const std::map<std::string, NumberOption>& options,
                              const char* usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto option = options.find(arg);
        if (option == options.end()) {
            std::fprintf(stderr, "unknown option %s\nusage: %s %s\n", arg.c_str(), argv[0], usage);
            std::exit(2);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", arg.c_str());
            std::exit(2);
        }
        option->second(std::strtoull(argv[++i], nullptr, 10));
    }
}

} // namespace quillora::bench
