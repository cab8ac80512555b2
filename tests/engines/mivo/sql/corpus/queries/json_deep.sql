SELECT json(printf('%.*c', 100000, '['));
