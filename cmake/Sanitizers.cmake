# AddressSanitizer with UndefinedBehaviorSanitizer, or ThreadSanitizer: they cannot share a build.
option(REFLASHER_TSAN "Build with ThreadSanitizer (the threaded tests only)" OFF)
if(REFLASHER_SANITIZE AND REFLASHER_TSAN)
  message(FATAL_ERROR "REFLASHER_SANITIZE and REFLASHER_TSAN need builds of their own")
endif()
if(REFLASHER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(REFLASHER_TSAN)
  # -Wno-tsan: GCC warns that ThreadSanitizer does not model std::atomic_thread_fence, which
  # asio's headers use (the Domain Manager link); the threaded tests run clean under it.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
