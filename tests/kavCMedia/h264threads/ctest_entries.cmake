# The thread-mode matrix as separate ctest entries, so ctest runs them side
# by side: every mode under ThreadSanitizer (the test deals the corpus out
# over them there), four threads over the whole corpus elsewhere, where the
# main H.264 suite already decodes it with the default thread count.
set(kav_suite_filters "damage=H264ThreadDamage.*:H264ThreadPools.*")
if(KAV_SANITIZE MATCHES "thread")
  foreach(mode T2 T4 T8 T2Frames T4Frames T8Frames)
    list(APPEND kav_suite_filters "${mode}=Modes/H264ThreadModes.*/${mode}")
  endforeach()
else()
  list(APPEND kav_suite_filters "T4=Modes/H264ThreadModes.*/T4")
endif()
