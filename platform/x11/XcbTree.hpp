#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace quillora::platform {

// The children of every window of `level`, in order, in one round trip for the whole level:
// every question is sent before the first answer is read. A window gone meanwhile answers with
// an error, which is dropped: it has no children.
inline std::vector<xcb_window_t> childrenOfLevel(xcb_connection_t* connection,
                                                 const std::vector<xcb_window_t>& level) {
    std::vector<xcb_query_tree_cookie_t> trees;
    trees.reserve(level.size());
    for (const xcb_window_t window : level)
        trees.push_back(xcb_query_tree(connection, window));
    std::vector<xcb_window_t> children;
    for (const xcb_query_tree_cookie_t cookie : trees) {
        xcb_generic_error_t* error = nullptr;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, cookie, &error);
        std::free(error);
        if (!tree) continue;
        const xcb_window_t* list = xcb_query_tree_children(tree);
        children.insert(children.end(), list, list + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    return children;
}

} // namespace quillora::platform
