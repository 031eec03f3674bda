#pragma once

// Chat templates that, rendered without bounds, run for minutes to hours or build gigabytes:
// a filter or test over a long list, run once or many times in a loop, and strings or lists
// of a 100,000-character string joined, printed, serialised or substituted 100,000 times
// over. The tests render each under a capped address space; bench/chat_template_bounds
// reports the time and peak memory of each.

#include <string>
#include <vector>

namespace quillora::test {

struct RunawayTemplate {
    std::string name;
    std::string source;
    // What the load error names: the work bound ("计算量") or a length bound ("过长").
    std::string mentions;
};

inline std::vector<RunawayTemplate> runawayTemplates() {
    const std::string longList = "{% set l = range(100000) | list %}";
    const std::string longString = "{% set s = 'x' * 100000 %}";
    return {
        {"unique of a long list", "{{ (range(100000) | list) | unique | length }}", "计算量"},
        {"sort in a loop",
         longList + "{% for i in range(100000) %}{% set x = l | sort %}{% endfor %}", "计算量"},
        {"in in a loop",
         longList + "{% for i in range(100000) %}{% if -1 in l %}{% endif %}{% endfor %}",
         "计算量"},
        {"join of a long string repeated", longString + "{{ ([s] * 100000) | join }}", "过长"},
        {"printed list of a long string", longString + "{{ [s] * 100000 }}", "过长"},
        {"tojson of a long string repeated", longString + "{{ ([s] * 100000) | tojson }}", "过长"},
        {"indent by a long string",
         longString + "{{ ('\\n' * 100000) | indent(width=s, blank=true) }}", "过长"},
        {"replace by a long string", longString + "{{ s.replace('x', s) }}", "过长"},
        {"replace filter by a long string", longString + "{{ s | replace('x', s) }}", "过长"},
        {"split of a 12.8 MB string",
         "{% set ns = namespace(s='a ' * 50000) %}{% for i in range(7) %}"
         "{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ ns.s.split(' ') | length }}",
         "过"},
    };
}

} // namespace quillora::test
