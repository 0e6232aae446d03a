# The table of accepted input files (filled in with the testbed's table by a later change).
add_library(vkx_known_inputs INTERFACE)
