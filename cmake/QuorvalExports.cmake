# The functions the shared library exports, and nothing else: the export
# tables of the Linux library and of the Windows DLL are checked against this
# list.
set(QUORVAL_EXPORTED_FUNCTIONS
    core_1d
    core_2d
    core_1d_seeded
    core_2d_seeded
    quorval_version_number
    quorval_version_string)
