# One line per fuzz target: vantor_fuzzer(<name> <source> <libraries>)
