# Puts the page together in OUT: the program and the page's scripts under
# names that carry their contents' hash (so a server may let browsers keep
# them for ever), and index.html, which names them and is never kept.
# cmake -DPROGRAM=dir-with-kolt-apply.js/.wasm -DPAGE=page-sources -DOUT=dir -P page_assets.cmake
file(MAKE_DIRECTORY ${OUT})
file(GLOB old ${OUT}/kolt-apply.*.js ${OUT}/kolt-apply.*.wasm ${OUT}/kolt-page.*.js ${OUT}/audio-worklet.*.js)
if(old)
  file(REMOVE ${old})
endif()
foreach(asset IN ITEMS "PROGRAM|kolt-apply|js" "PROGRAM|kolt-apply|wasm" "PAGE|kolt-page|js" "PAGE|audio-worklet|js")
  string(REPLACE "|" ";" fields "${asset}")
  list(GET fields 0 from)
  list(GET fields 1 stem)
  list(GET fields 2 ext)
  set(path ${${from}}/${stem}.${ext})
  file(SHA256 ${path} hash)
  string(SUBSTRING ${hash} 0 12 hash)
  set(name ${stem}.${hash}.${ext})
  file(COPY_FILE ${path} ${OUT}/${name})
  string(MAKE_C_IDENTIFIER "${stem}_${ext}" var)
  set(${var} ${name})
endforeach()
file(READ ${PAGE}/index.html html)
string(REPLACE "<script src=\"kolt-page.js\"></script>"
       "<script src=\"${kolt_page_js}\" data-program=\"${kolt_apply_js}\" data-wasm=\"${kolt_apply_wasm}\" data-worklet=\"${audio_worklet_js}\"></script>"
       html "${html}")
file(WRITE ${OUT}/index.html.new "${html}")
file(RENAME ${OUT}/index.html.new ${OUT}/index.html)
