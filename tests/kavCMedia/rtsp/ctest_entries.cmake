# The end-to-end cases wait on the test server and the decoder: three
# entries that run side by side.
set(kav_suite_filters
    "clean=*CleanStreams*"
    "faults=*Faults*:*Stalled*"
    "rest=-*CleanStreams*:*Faults*:*Stalled*")
