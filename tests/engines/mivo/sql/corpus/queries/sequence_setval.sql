SELECT sequence_setval('s', 99);
