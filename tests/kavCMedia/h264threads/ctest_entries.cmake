# The thread-mode matrix as separate ctest entries, so ctest runs them side
# by side: every mode under ThreadSanitizer (the test deals the corpus out
# over them there); three and four threads over the whole corpus on the ASan host,
# where the main H.264 suite also decodes it with the default thread count.
# The Windows programs run the damaged streams in every mode, which already
# reach the slice threads, and leave the corpus to the main suite.
set(kav_suite_filters "damage=H264ThreadDamage.*:H264ThreadPools.*:H264ReconRing.*:H264SlotWarmer.*:H264FrameThreads.*")
if(KAV_SANITIZE MATCHES "thread")
  foreach(mode T2 T3 T4 T8 T2Frames T4Frames T8Frames)
    list(APPEND kav_suite_filters "${mode}=Modes/H264ThreadModes.*/${mode}")
  endforeach()
elseif(NOT WIN32)
  list(APPEND kav_suite_filters "T3=Modes/H264ThreadModes.*/T3" "T4=Modes/H264ThreadModes.*/T4")
endif()
