SELECT BufferOptions_SetEndCapStyle('FLAT');
