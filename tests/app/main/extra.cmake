# The start-up tests drive the real Qt platform services of the launcher.
target_link_libraries(test_app_main PRIVATE terrakit_platform_qt)
