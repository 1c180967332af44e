# The thread-mode matrix as separate ctest entries, so ctest runs them side
# by side: every mode under ThreadSanitizer, the default-sized one (four
# threads) elsewhere, where the main H.264 suite already decodes the corpus.
set(kav_suite_filters "damage=H264ThreadDamage.*")
if(KAV_SANITIZE MATCHES "thread")
  foreach(mode T2 T4 T8 T2Frames T4Frames T8Frames)
    list(APPEND kav_suite_filters "${mode}=Modes/H264ThreadModes.*/${mode}")
  endforeach()
else()
  list(APPEND kav_suite_filters "T4=Modes/H264ThreadModes.*/T4")
endif()
