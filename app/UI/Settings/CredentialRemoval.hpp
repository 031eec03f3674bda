#pragma once

#include "app/UI/Components/Confirmation.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <string>
#include <type_traits>

namespace quillora::app {

// What a service pane asks before its emptied inputs delete the stored credential.
inline Confirmation removalQuestion() {
    return {QStringLiteral("confirmRemoveCredential"), QStringLiteral("移除凭据"),
            QStringLiteral("移除已保存的凭据？"), QStringLiteral("移除")};
}

// Emptied inputs over a stored credential: the user wants it gone, which cannot be undone, so
// `view` (a service pane) asks first. On "移除" runs `remove`; when the secret store refuses, the
// pane says so and nothing else happens, else `afterwards` runs.
template <class View, class Remove, class Afterwards>
void removeCredentialAfterAsking(View& view, QObject* context, Remove remove,
                                 Afterwards afterwards) {
    askToConfirm(&view, removalQuestion(), context, [&view, remove, afterwards] {
        try {
            remove();
        } catch (const SecretStoreError& e) {
            using Status = std::decay_t<decltype(view.status())>;
            view.setStatus({Status::Kind::failed, "凭据未能移除：" + e.message()});
            return;
        }
        afterwards();
    });
}

} // namespace quillora::app
