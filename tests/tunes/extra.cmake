# The compiler tests call the score compiler directly.
target_link_libraries(test_tunes PRIVATE kolt_scorec)
target_link_libraries(test_tunes PRIVATE kolt_loudness)
