SELECT sequence_nextval('s');
