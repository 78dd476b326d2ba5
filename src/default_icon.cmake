# Sources of the default window icon loader; include() this and add the list
# to the target that builds the application context.
set(TOVEL_DEFAULT_ICON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/default_icon.h
  ${CMAKE_CURRENT_LIST_DIR}/default_icon.cpp
)
