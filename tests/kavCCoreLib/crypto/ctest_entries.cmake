# Under ThreadSanitizer only the tests that start threads (shared curve keys
# signing at once, the generator drawn from many threads): everything else
# here runs on one thread, where it has nothing to report.
if(KAV_SANITIZE MATCHES "thread")
  set(kav_suite_filters "threads=KavCEcThreads.*:KavCRandom.ThreadsGetDistinctBytes")
endif()
