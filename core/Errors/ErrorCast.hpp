#pragma once

#include <exception>
#include <optional>

namespace quillora {

// The error `error` holds, as an E, when it is one (or derives from one); absent otherwise,
// and for a null pointer. The error is copied out, so E must be copyable.
template <class E> std::optional<E> errorAs(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace quillora
