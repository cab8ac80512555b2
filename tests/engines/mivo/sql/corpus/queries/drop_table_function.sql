SELECT DropTable(NULL, 't');
