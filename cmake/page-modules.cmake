# Stops the page's bundle when web/node_modules is not what web/package-lock.json names: esbuild
# would otherwise bundle whatever stale or missing packages it finds there, or fail obscurely.
# scripts/setup installs them and leaves the lock file it installed from as the stamp.
#   -DLOCK=web/package-lock.json -DSTAMP=web/node_modules/.zelvo-installed-lock -DOUTPUT=ok-file
file(READ "${LOCK}" lock)
if(EXISTS "${STAMP}")
  file(READ "${STAMP}" installed)
else()
  set(installed "")
endif()
if(NOT lock STREQUAL installed)
  message(FATAL_ERROR "the page's npm packages are missing or out of date: run scripts/setup run")
endif()
file(WRITE "${OUTPUT}" "${lock}")
