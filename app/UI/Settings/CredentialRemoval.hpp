#pragma once

#include "app/UI/Components/Confirmation.hpp"

namespace quillora::app {

// What a service pane asks before its emptied inputs delete the stored credential.
inline Confirmation removalQuestion() {
    return {QStringLiteral("confirmRemoveCredential"), QStringLiteral("移除凭据"),
            QStringLiteral("移除已保存的凭据？"), QStringLiteral("移除")};
}

} // namespace quillora::app
