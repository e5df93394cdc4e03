# How many files go into each unity source when a list of `count` files may
# have at most `most` files per source: the fewest sources that keep to it,
# with the files spread evenly over them (13 files at most 6 a source make
# sources of 5, 5 and 3 rather than 6, 6 and 1). 0 (one source for all) when
# the files fit in one or `most` is 0.
function(orvik_unity_batch_size out count most)
  if(most LESS_EQUAL 0 OR count LESS_EQUAL most)
    set(${out} 0 PARENT_SCOPE)
    return()
  endif()
  math(EXPR sources "(${count} + ${most} - 1) / ${most}")
  math(EXPR size "(${count} + ${sources} - 1) / ${sources}")
  set(${out} ${size} PARENT_SCOPE)
endfunction()

# Which of `sources` unity sources the file `path` goes into: a number from 0
# that depends on the file's name alone, so that adding or removing a file
# changes no other file's source.
function(orvik_unity_bucket out path sources)
  get_filename_component(name ${path} NAME)
  string(SHA256 hash ${name})
  string(SUBSTRING ${hash} 0 7 prefix)
  math(EXPR bucket "0x${prefix} % ${sources}")
  set(${out} ${bucket} PARENT_SCOPE)
endfunction()
