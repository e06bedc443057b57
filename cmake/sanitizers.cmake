# Reads:   nothing.
# Sets:    the options BITRELL_SANITIZE and BITRELL_SANITIZE_THREAD, and the
#          compile and link flags they stand for, on every target.
#
# BITRELL_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer on every
# target of the project, any report fatal.
option(BITRELL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BITRELL_SANITIZE)
  if(MSVC)
    add_compile_options(/fsanitize=address)
  else()
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# BITRELL_SANITIZE_THREAD: ThreadSanitizer on every target, for the batch
# command's workers; any report fails the run (TSAN_OPTIONS in the tests).
option(BITRELL_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(BITRELL_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
