# Joins the page's sources into the one template that the server compiles in: the stylesheets
# into its one inline style, the scripts into its one inline script, each in the order listed.
# Run by the build (cmake -P) whenever one of them changes.
#   -DTEMPLATE=page.html -DSTYLES=a.css;b.css -DSCRIPTS=a.js;b.js -DOUTPUT=index.html
function(join_files out_var)
  set(joined "")
  foreach(f ${ARGN})
    file(READ "${f}" content)
    string(APPEND joined "${content}\n")
  endforeach()
  set(${out_var} "${joined}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" STYLES "${STYLES}")
string(REPLACE "," ";" SCRIPTS "${SCRIPTS}")
file(READ "${TEMPLATE}" page)
join_files(style ${STYLES})
join_files(script ${SCRIPTS})
# The markers sit on lines of their own; the joined text brings its own last line feed.
string(REPLACE "@PAGE_STYLE@\n" "${style}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@\n" "${script}" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
