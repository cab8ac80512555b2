SELECT EnableTinyPoint();
