# The functions the shared library exports, and nothing else: the export
# tables of the Linux library and of the Windows DLL are checked against this
# list.
set(QUORVAL_EXPORTED_FUNCTIONS
    core_1d
    core_2d
    core_1d_seeded
    core_2d_seeded
    core_1d_fast
    core_2d_fast
    core_1d_remainder
    core_2d_remainder
    core_1d_seeded_draws
    core_2d_seeded_draws
    core_1d_fast_draws
    core_2d_fast_draws
    core_1d_remainder_draws
    core_2d_remainder_draws
    quorval_set_threads
    quorval_threads
    quorval_version_number
    quorval_version_string
    quorval_status_message
    quorval_default_terms)
