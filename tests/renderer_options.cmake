# filled by the guest-bridge and renderer-option work
