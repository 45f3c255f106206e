# Runs the instrumented formatter over generated programs the ways users
# run it (no options, the safe layout, the meaning check, other columns;
# a file small enough for one thread and one big enough for the stages),
# leaving the profile of each source under PROFILE, where the optimised
# build reads it.
#
# In: TRAINER (the instrumented tabulon), PYTHON, GENERATOR
# (bench/generate_input.py), WORK (a scratch folder), PROFILE, STAMP.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB_RECURSE stale "${PROFILE}/*.gcda")
if(stale)
  file(REMOVE ${stale})
endif()

function(generate name)
  execute_process(COMMAND "${PYTHON}" "${GENERATOR}" --out "${WORK}/${name}.asm" --seed 8086 ${ARGN}
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not generate the training input ${name}: ${status}")
  endif()
endfunction()
generate(small --size-mb 0.2)
generate(big --size-mb 0.6)
# Names of the shapes that are hard for the word matching: names sharing
# long prefixes or ends, long names holding separators, undefined names,
# long lines of words, runs of commas.
foreach(shape prefix suffix long undefined wide commas)
  generate(${shape} --size-mb 0.1 --shape ${shape} --names 100)
endforeach()

foreach(input small big prefix suffix long undefined wide commas)
  foreach(options "" "/q" "/v" "/q /v" "/s" "/t4 /c32" "/k")
    separate_arguments(args UNIX_COMMAND "${options}")
    execute_process(COMMAND "${TRAINER}" "${WORK}/${input}.asm" "${WORK}/out.asm" ${args}
                    RESULT_VARIABLE status OUTPUT_QUIET)
    # The meaning check fails a run where the classic layout changes what
    # the assembler reads (spaces in a quoted text, say): that is what it
    # is for, and the generated programs have such lines.
    set(allowed 0)
    if(options MATCHES "/v" AND NOT options MATCHES "/q")
      set(allowed 0 1)
    endif()
    if(NOT status IN_LIST allowed)
      message(FATAL_ERROR "the training run on ${input} with '${options}' failed: ${status}")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE profiles "${PROFILE}/*.gcda")
if(NOT profiles)
  message(FATAL_ERROR "the training runs wrote no profile under ${PROFILE}")
endif()
file(TOUCH "${STAMP}")
