// implemented by the core helper
