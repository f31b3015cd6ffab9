# Warnings and floating-point rules applied to every target of ours.
# -ffp-contract=off: no fused multiply-add, so DSP results are the same on every machine.
function(twincw_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wdouble-promotion
    -ffp-contract=off -fno-fast-math)
  if(TWINCW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
