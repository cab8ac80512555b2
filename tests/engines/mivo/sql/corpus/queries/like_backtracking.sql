SELECT printf('%.20000c', 'a') LIKE printf('%.2000c', '%') || 'b';
