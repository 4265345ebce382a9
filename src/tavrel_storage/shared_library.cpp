// The shared library's contents come from the whole-archived static parts.
