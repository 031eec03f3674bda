// placeholder, replaced by the keychain store
